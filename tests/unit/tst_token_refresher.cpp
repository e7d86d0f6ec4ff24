/*
 * Tests TokenRefresher against a scripted backend: each refresh posts the stored refresh token and
 * maps the reply onto a RefreshResult, updating or leaving the stored tokens. The table test
 * covers one reply shape per row and then checks storage, the log, a reread of the saved file and
 * the request that was sent. The other tests cover calls that overlap a refresh in flight, a
 * missing refresh token, an unreachable host, a ten-second timeout driven by the fixture clock,
 * and a sign-out while a refresh is pending.
 */
#include "support/backend_fixture.h"
#include "support/future_wait.h"
#include "support/log_capture.h"

#include <QtTest>

using namespace selvarin;
using test::HttpReply;

// Registers the enum with the meta-type system so it can be a QTest data column and be read back
// by QFETCH.
Q_DECLARE_METATYPE(RefreshResult)

namespace {
const QString kRefreshRoute = QStringLiteral("/api/v1/auth/token/refresh/");

// Blocks until the refresh future finishes; qFatal ends the run instead of calling result() on a
// future that never completed.
RefreshResult refreshNow(test::BackendFixture& f) {
    auto future = f.refresher.refreshAccessToken();
    if (!test::waitFor(future))
        qFatal("refresh did not finish");
    return future.result();
}
} // namespace

class TestTokenRefresher : public QObject {
    Q_OBJECT
private slots:
    void outcomes_data() {
        QTest::addColumn<HttpReply>("answer");
        QTest::addColumn<RefreshResult>("outcome");
        QTest::addColumn<QString>("access");
        QTest::addColumn<QString>("refresh");
        QTest::addColumn<QString>("logLine");
        const QString old = "old-acc", oldRef = "old-ref";
        // Columns are the scripted reply, the expected result, the access and refresh tokens
        // stored afterwards, and a log line to find; each run starts signed in with old-acc and
        // old-ref.
        QTest::newRow("rotated") << HttpReply::json(200,
                                                    {{"access", "new-acc"}, {"refresh", "new-ref"}})
                                 << RefreshResult::ok << "new-acc"
                                 << "new-ref"
                                 << "[refresh] ok";
        // A missing or empty refresh field keeps the old refresh token while the new access token
        // is stored.
        QTest::newRow("refresh kept") << HttpReply::json(200, {{"access", "new-acc"}})
                                      << RefreshResult::ok << "new-acc" << oldRef << "[refresh] ok";
        QTest::newRow("empty refresh kept")
            << HttpReply::json(200, {{"access", "new-acc"}, {"refresh", ""}}) << RefreshResult::ok
            << "new-acc" << oldRef << "[refresh] ok";
        // An empty or non-text access field counts as a network error and changes neither token.
        QTest::newRow("empty access")
            << HttpReply::json(200, {{"access", ""}, {"refresh", "new-ref"}})
            << RefreshResult::networkError << old << oldRef
            << "[refresh] 200 but missing access field";
        QTest::newRow("access not text")
            << HttpReply::json(200, {{"access", 42}}) << RefreshResult::networkError << old
            << oldRef << "[refresh] 200 but missing access field";
        // 401 and 403 report the session as expired, yet the tokens stay stored.
        QTest::newRow("401") << HttpReply::json(401, {{"detail", "x"}}) << RefreshResult::expired
                             << old << oldRef << "[refresh] expired (HTTP 401)";
        QTest::newRow("403") << HttpReply::json(403, {}) << RefreshResult::expired << old << oldRef
                             << "[refresh] expired (HTTP 403)";
        // 500 and 201 are transient network errors, 201 even though it carries an access field; a
        // 200 whose body is a JSON list or HTML is transient too.
        QTest::newRow("500") << HttpReply::json(500, {}) << RefreshResult::networkError << old
                             << oldRef << "[refresh] transient HTTP 500";
        QTest::newRow("201") << HttpReply::json(201, {{"access", "new-acc"}})
                             << RefreshResult::networkError << old << oldRef
                             << "[refresh] transient HTTP 201";
        QTest::newRow("200 list") << HttpReply::raw(200, "[\"new-acc\"]", "application/json")
                                  << RefreshResult::networkError << old << oldRef
                                  << "[refresh] transient HTTP 200";
        QTest::newRow("200 html") << HttpReply::raw(200, "<html>", "text/html")
                                  << RefreshResult::networkError << old << oldRef
                                  << "[refresh] transient HTTP 200";
        // A reset connection is a transport error and leaves both tokens as they were.
        QTest::newRow("dropped") << HttpReply::broken(HttpReply::Fault::reset)
                                 << RefreshResult::networkError << old << oldRef
                                 << "[refresh] transport error: unknown ";
    }
    void outcomes() {
        QFETCH(HttpReply, answer);
        QFETCH(RefreshResult, outcome);
        QFETCH(QString, access);
        QFETCH(QString, refresh);
        QFETCH(QString, logLine);
        test::LogCapture log;
        test::BackendFixture f;
        f.signIn("old-acc", "old-ref");
        f.server.script("POST", kRefreshRoute, {answer});

        QCOMPARE(refreshNow(f), outcome);
        QCOMPARE(f.storage.accessToken(), std::optional(access));
        QCOMPARE(f.storage.refreshToken(), std::optional(refresh));
        QVERIFY2(log.contains(logLine), qPrintable(log.lines().join('\n')));
        // Nothing is cleared here, whatever the outcome: the caller decides.
        QVERIFY(f.storage.isLoggedIn());
        // Stored tokens survive a restart only in their new form.
        PreferencesStore reread(f.prefs.filePath());
        reread.load();
        StorageService after(reread, f.protector);
        after.init().waitForFinished();
        QCOMPARE(after.refreshToken(), std::optional(refresh));

        const auto sent = f.server.requestsTo(kRefreshRoute).first();
        // The body carries just the old refresh token, no Authorization header is sent, and the
        // device-type header is.
        QCOMPARE(sent.json(), QJsonObject({{"refresh", "old-ref"}}));
        QVERIFY(!sent.headers.contains("authorization"));
        QCOMPARE(sent.header("x-device-type"), QByteArray("linux"));
        // No captured line may contain any of the four tokens, old or new.
        for (const QString& line : log.lines())
            QVERIFY2(!line.contains("old-acc") && !line.contains("new-acc") &&
                         !line.contains("old-ref") && !line.contains("new-ref"),
                     qPrintable(line));
    }

    void callersDuringARefreshShareItsOutcome() {
        test::BackendFixture f;
        f.signIn();
        HttpReply slow = HttpReply::json(200, {{"access", "acc-2"}});
        // The delay keeps the first request pending, so the second call arrives while it is in
        // flight.
        slow.delayMs = 100;
        f.server.script("POST", kRefreshRoute, {slow});
        auto first = f.refresher.refreshAccessToken();
        auto second = f.refresher.refreshAccessToken();
        QVERIFY(f.refresher.isRefreshing());
        // Each caller continues on its own; none is dropped.
        int continued = 0;
        // Continuations attached with the refresher as context run through the event loop, so
        // QTRY_COMPARE spins it until both have run.
        first.then(&f.refresher, [&](RefreshResult) { ++continued; });
        second.then(&f.refresher, [&](RefreshResult) { ++continued; });
        QVERIFY(test::waitFor(first) && test::waitFor(second));
        QTRY_COMPARE(continued, 2);
        QCOMPARE(first.result(), RefreshResult::ok);
        QCOMPARE(second.result(), RefreshResult::ok);
        // Both futures got their result from a single POST.
        QCOMPARE(f.server.count("POST", kRefreshRoute), 1);
        QVERIFY(!f.refresher.isRefreshing());

        // The next call is a new refresh, with the token as stored now.
        f.storage.saveTokens("acc-2", "ref-rotated");
        QCOMPARE(refreshNow(f), RefreshResult::ok);
        QCOMPARE(f.server.count("POST", kRefreshRoute), 2);
        QCOMPARE(f.server.requestsTo(kRefreshRoute).last().json().value("refresh").toString(),
                 QString("ref-rotated"));
    }

    void withoutRefreshTokenTheSessionIsOverAtOnce() {
        test::BackendFixture f;
        // With no signIn no refresh token is stored: the future is already finished as expired and
        // nothing is sent.
        auto future = f.refresher.refreshAccessToken();
        QVERIFY(future.isFinished());
        QCOMPARE(future.result(), RefreshResult::expired);
        QCOMPARE(f.server.requests().size(), 0);
    }

    void unreachableServiceIsANetworkError() {
        test::LogCapture log;
        test::BackendFixture f;
        f.signIn();
        // Points the API at an address that cannot be reached; the failure is a network error and
        // the session stays.
        ApiConfig::setOrigin(test::unreachableOrigin());
        QCOMPARE(refreshNow(f), RefreshResult::networkError);
        QVERIFY(log.contains("[refresh] transport error: connectionError "));
        QVERIFY(f.storage.isLoggedIn());
    }

    void silentServiceTimesOutAfterTenSeconds() {
        test::BackendFixture f;
        f.signIn();
        f.server.script("POST", kRefreshRoute, {HttpReply::broken(HttpReply::Fault::hang)});
        auto future = f.refresher.refreshAccessToken();
        // Waits until the request has reached the server before moving the clock, so the timeout
        // is measured from a request actually in flight.
        QTRY_COMPARE(f.server.count("POST", kRefreshRoute), 1);
        f.clock.advance(Millis(9900));
        // Gives the event loop time to finish the future if the timeout were shorter than 10 s; at
        // 9.9 s it must still be pending, and the last 100 ms finish it as a network error.
        QTest::qWait(20);
        QVERIFY(!future.isFinished());
        f.clock.advance(Millis(100));
        QVERIFY(test::waitFor(future));
        QCOMPARE(future.result(), RefreshResult::networkError);
    }

    void signOutDuringARefreshIsNotUndone() {
        test::BackendFixture f;
        f.signIn();
        HttpReply slow = HttpReply::json(200, {{"access", "acc-2"}, {"refresh", "ref-2"}});
        slow.delayMs = 100;
        f.server.script("POST", kRefreshRoute, {slow});
        auto future = f.refresher.refreshAccessToken();
        // clear() runs while the slow reply is pending; when the reply arrives the result is
        // expired and its tokens are not written back.
        f.storage.clear();
        QVERIFY(test::waitFor(future));
        QCOMPARE(future.result(), RefreshResult::expired);
        QVERIFY(!f.storage.isLoggedIn());
        QCOMPARE(f.storage.accessToken(), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestTokenRefresher)
#include "tst_token_refresher.moc"
