/*
 * Checks that the notification provider loads its feed and unread count through the API service
 * against a scripted HTTP server, and that read marks update its cached list. Each test builds a
 * Fixture, whose server hands out queued replies per method and path. loadNotifications,
 * loadUnreadCount, markRead and markAllRead return futures, and test::waitFor blocks on each one
 * before the provider's state is read. Failed loads and failed marks are expected to leave the
 * earlier list and count as they were.
 */
#include "providers/notification_provider.h"
#include "services/notification_api_service.h"
#include "support/api_fixture.h"
#include "support/future_wait.h"
#include "support/log_capture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

using namespace selvarin;
using test::HttpReply;

namespace {

// Three entries: the first unread, the second read, and the third without is_read, which the tests
// count as unread, so the expected unread count is 2.
const QByteArray kFeed = "[{\"id\": 1, \"title\": \"A\", \"is_read\": false},"
                         " {\"id\": 2, \"title\": \"B\", \"is_read\": true},"
                         " {\"id\": 3, \"title\": \"C\"}]";

// Members are built in declaration order after the base: the service takes the base's api, then
// the provider takes the service, so these two lines must stay in this order.
struct Fixture : test::ApiFixture {
    NotificationApiService service{api};
    NotificationProvider provider{service};

    void serveFeed(const QByteArray& body) {
        // A raw reply sends the body exactly as given, so malformed feeds reach the provider
        // unchanged.
        server.script("GET", "/api/v1/notifications/",
                      {HttpReply::raw(200, body, "application/json")});
    }
    // QVERIFY inside a helper returns only from load itself, so a failed wait records the failure
    // while the caller goes on to its next check.
    void load() { QVERIFY(test::waitFor(provider.loadNotifications())); }
};

} // namespace

class TestNotificationProvider : public QObject {
    Q_OBJECT
private slots:
    void bareListAndResultsPageGiveTheSameFeed_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("bare list") << kFeed;
        // The same three entries wrapped in a page object under results, alongside a count field.
        QTest::newRow("results page") << QByteArray(R"({"count": 3, "results": )") + kFeed + "}";
    }
    void bareListAndResultsPageGiveTheSameFeed() {
        QFETCH(QByteArray, body);
        Fixture f;
        f.serveFeed(body);
        f.load();
        QCOMPARE(f.provider.notifications().size(), 3);
        QCOMPARE(f.provider.notifications()[2].title, QString("C"));
        // Entries 1 and 3 are unread: three entries minus the one marked read gives 2.
        QCOMPARE(f.provider.unreadCount(), 2);
        QVERIFY(!f.provider.isLoading());
        const auto req = f.server.requestsTo("/api/v1/notifications/");
        // The feed request must carry the fixture's access token as a bearer header.
        QCOMPARE(req.first().header("authorization"), QByteArray("Bearer access-1"));
    }

    void unreadCountReplyWithoutTheKeyIsZero() {
        Fixture f;
        // Replies are served in order: the first carries 7, the second an empty object, so the
        // second load must reset the count to 0 rather than keep 7.
        f.server.script("GET", "/api/v1/notifications/unread-count/",
                        {HttpReply::json(200, {{"unread_count", 7}}), HttpReply::json(200, {})});
        QVERIFY(test::waitFor(f.provider.loadUnreadCount()));
        QCOMPARE(f.provider.unreadCount(), 7);
        QVERIFY(test::waitFor(f.provider.loadUnreadCount()));
        QCOMPARE(f.provider.unreadCount(), 0);
    }

    void mistypedEntryFailsTheLoadAndKeepsTheFeed() {
        test::LogCapture log;
        Fixture f;
        f.serveFeed(kFeed);
        f.load();
        // An id given as a string makes the only entry mistyped, which must fail the whole load.
        f.serveFeed(R"([{"id": "9", "title": "X"}])");
        // The spy starts after the first load, so only the failing load's signals are counted.
        QSignalSpy changes(&f.provider, &NotificationProvider::changed);
        f.load();
        QCOMPARE(f.provider.notifications().size(), 3);
        QCOMPARE(f.provider.unreadCount(), 2);
        QVERIFY(!f.provider.isLoading());
        QCOMPARE(changes.size(), 2); // loading on, loading off
        QVERIFY(log.contains("Load notifications error: "));
    }

    void markReadUpdatesOneEntryInPlace() {
        Fixture f;
        f.serveFeed(kFeed);
        f.server.script("POST", "/api/v1/notifications/3/read/", {HttpReply::json(200, {})});
        // Scripted ahead for the later mark of an id that is not in the feed.
        f.server.script("POST", "/api/v1/notifications/99/read/", {HttpReply::json(200, {})});
        f.load();
        QVERIFY(test::waitFor(f.provider.markRead(3)));
        // Index 2 holds id 3, the entry that had no is_read.
        QVERIFY(f.provider.notifications()[2].isRead);
        // One fewer unread: 2 becomes 1 without reloading the feed.
        QCOMPARE(f.provider.unreadCount(), 1);
        // An entry no longer listed: the request goes out, nothing changes here.
        QSignalSpy changes(&f.provider, &NotificationProvider::changed);
        QVERIFY(test::waitFor(f.provider.markRead(99)));
        QCOMPARE(f.server.count("POST", "/api/v1/notifications/99/read/"), 1);
        // The spy starts after the first mark, so any change seen here would come from the unknown
        // id.
        QCOMPARE(changes.size(), 0);
        QCOMPARE(f.provider.unreadCount(), 1);
    }

    void failedMarkReadLeavesTheEntryUnread() {
        Fixture f;
        f.serveFeed(kFeed);
        f.server.script("POST", "/api/v1/notifications/1/read/",
                        {HttpReply::json(500, {{"detail", "boom"}})});
        f.load();
        QVERIFY(test::waitFor(f.provider.markRead(1)));
        // Index 0 holds id 1.
        QVERIFY(!f.provider.notifications()[0].isRead);
        QCOMPARE(f.provider.unreadCount(), 2);
    }

    void markAllReadZeroesTheCountAtOnce() {
        Fixture f;
        f.serveFeed(kFeed);
        f.server.script("POST", "/api/v1/notifications/read-all/", {HttpReply::json(200, {})});
        f.load();
        // After the read-all reply the provider flips every cached entry itself, as the single GET
        // counted below confirms.
        QVERIFY(test::waitFor(f.provider.markAllRead()));
        QCOMPARE(f.provider.unreadCount(), 0);
        for (const auto& n : f.provider.notifications())
            QVERIFY(n.isRead);
        QCOMPARE(f.server.count("GET", "/api/v1/notifications/"), 1); // no reload needed
    }
};

QTEST_GUILESS_MAIN(TestNotificationProvider)
#include "tst_notification_provider.moc"
