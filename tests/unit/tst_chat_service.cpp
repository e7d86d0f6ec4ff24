/*
 * Exercises the chat REST client end to end against a scripted loopback HTTP server. Each test
 * builds a Fixture that wires preferences, storage, token refresher, API service and ChatService
 * in start-up order, registers canned JSON answers per route, calls one ChatService method and
 * waits on its QFuture. It then checks the parsed result and also the request the server recorded:
 * method, exact query string, body and headers. The resultOf, failureOf and succeeded helpers
 * abort the run with qFatal when a future never finishes, so a hung request stops the run instead
 * of passing by accident.
 */
#include "config/api_config.h"
#include "config/chat_urls.h"
#include "core/json.h"
#include "services/api_service.h"
#include "services/chat_service.h"
#include "services/preferences_store.h"
#include "services/storage_service.h"
#include "services/token_refresher.h"
#include "support/fake_clock.h"
#include "support/fake_secret_protector.h"
#include "support/future_wait.h"
#include "support/log_capture.h"
#include "support/test_http_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

using namespace selvarin;
using test::HttpReply;

namespace {

// The REST stack as start-up wires it, against a scripted loopback server.
struct Fixture {
    // Members are built in declaration order and destroyed in reverse, so each one is handed
    // dependencies that already exist. The temporary folder comes first so that it outlives
    // everything that holds one of its paths. Reordering these fields would pass a member an
    // unconstructed dependency.
    QTemporaryDir dir;
    test::FakeSecretProtector protector;
    PreferencesStore prefs{dir.filePath("prefs.json")};
    StorageService storage{prefs, protector};
    test::TestHttpServer server;
    test::FakeClock clock;
    TokenRefresher refresher{storage, clock};
    ApiService api{storage, refresher, clock};
    ChatService chat{api};

    // Preferences are loaded and storage initialisation is waited on before any request is made,
    // so the services start from a ready store. A server that cannot bind is fatal rather than a
    // skipped test.
    Fixture() {
        prefs.load();
        storage.init().waitForFinished();
        if (!server.listen())
            qFatal("the test server cannot listen");
        // The origin is process-wide, so the most recently built Fixture decides which server
        // every service talks to, including services that belong to earlier fixtures.
        ApiConfig::setOrigin(server.origin());
    }

    // Prefixes the API root, for example "/users/" becomes "/api/v1/users/", which is the same
    // base that urlBuilders expects from ChatUrls.
    static QString route(const QString& path) { return QStringLiteral("/api/v1") + path; }

    // The body is captured by value, so the handler stays valid after this call returns. Every
    // scripted answer is a 200 reply with an application/json content type.
    void answer(const QByteArray& method, const QString& path, const QByteArray& json) {
        server.on(method, route(path), [json](const test::HttpRequestRecord&) {
            return HttpReply::raw(200, json, "application/json");
        });
    }

    // Fails the whole run unless exactly one request reached the path, so a test also catches a
    // repeated call or a call that was never made.
    test::HttpRequestRecord only(const QString& path) const {
        const auto requests = server.requestsTo(route(path));
        if (requests.size() != 1)
            qFatal("expected one request to %s, got %d", qPrintable(path), int(requests.size()));
        return requests.first();
    }
};

// Waits through test::waitFor, which lets the event loop deliver the reply, before result() is
// read.
template <typename T> T resultOf(QFuture<T> future) {
    if (!test::waitFor(future))
        qFatal("request did not finish");
    return future.result();
}

// The exception the request failed with, once the event loop has finished it.
template <typename E, typename T> std::optional<E> failureOf(QFuture<T> future) {
    if (!test::waitFor(future))
        qFatal("request did not finish");
    return test::failureOf<E>(future);
}

// Any exception stored in the future is rethrown here by waitForFinished or result() and reported
// as false. For void futures, if constexpr keeps result() from being instantiated at all.
template <typename T> bool succeeded(QFuture<T> future) {
    if (!test::waitFor(future))
        qFatal("request did not finish");
    try {
        future.waitForFinished();
        if constexpr (!std::is_void_v<T>)
            (void)future.result();
        return true;
    } catch (...) {
        return false;
    }
}

// Builds a history body. For example, page({1,2}, ",\"has_more\":true") gives
// {"messages":[{"id":1,"content":"m1"},{"id":2,"content":"m2"}],"has_more":true}. A non-empty
// extra must therefore begin with a comma.
QByteArray page(std::initializer_list<int> ids, const QByteArray& extra = {}) {
    QByteArray list;
    for (int id : ids) {
        // A comma is placed only between elements, so the list never has a leading or trailing
        // one.
        if (!list.isEmpty())
            list += ',';
        list += "{\"id\":" + QByteArray::number(id) + ",\"content\":\"m" + QByteArray::number(id) +
                "\"}";
    }
    return "{\"messages\":[" + list + "]" + extra + "}";
}

// Keeps the server-to-client order of the messages, so comparisons can check ordering and not only
// membership.
QList<qint64> idsOf(const QList<ChatMessage>& messages) {
    QList<qint64> out;
    for (const auto& m : messages)
        out.append(m.id());
    return out;
}

} // namespace

class TestChatService : public QObject {
    Q_OBJECT
private slots:
    // The server sends ids 1, 2, 3 and the service returns them as 3, 2, 1. A page without
    // has_more reads as false, and the default query is only limit=50.
    void historyPageIsNewestFirst() {
        Fixture f;
        f.answer("GET", "/chat/conversations/7/messages/", page({1, 2, 3}));
        const auto result = resultOf(f.chat.getMessages(7));
        QCOMPARE(idsOf(result.messages), QList<qint64>({3, 2, 1}));
        QVERIFY(!result.hasMore); // has_more missing
        const auto request = f.only("/chat/conversations/7/messages/");
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.query, QString("limit=50"));
    }

    // Every call is wrapped to return QFuture<void>, so calls with different result types can
    // share one column. Each expected query fixes the parameter order, for example limit before
    // before_id but around_id before limit.
    void queryParametersInOrder_data() {
        QTest::addColumn<std::function<QFuture<void>(ChatService&)>>("call");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("answer");
        using Call = std::function<QFuture<void>(ChatService&)>;
        const QByteArray empty = "{}";
        QTest::newRow("older page")
            << Call([](ChatService& c) { return QFuture<void>(c.getMessages(7, 120)); })
            << "/chat/conversations/7/messages/"
            << "limit=50&before_id=120" << empty;
        QTest::newRow("group page")
            << Call([](ChatService& c) { return QFuture<void>(c.getGroupMessages(4)); })
            << "/chat/groups/4/messages/"
            << "limit=50" << empty;
        QTest::newRow("older group page")
            << Call([](ChatService& c) { return QFuture<void>(c.getGroupMessages(4, 9)); })
            << "/chat/groups/4/messages/"
            << "limit=50&before_id=9" << empty;
        QTest::newRow("around") << Call([](ChatService& c) {
            return QFuture<void>(c.getMessagesAround(7, 300));
        }) << "/chat/conversations/7/messages/"
                                << "around_id=300&limit=50" << empty;
        QTest::newRow("shared media")
            << Call([](ChatService& c) { return QFuture<void>(c.getSharedMedia(7, "image")); })
            << "/chat/conversations/7/media/"
            << "type=image&limit=60" << empty;
        QTest::newRow("search everywhere")
            << Call([](ChatService& c) { return QFuture<void>(c.searchMessages("hello")); })
            << "/chat/messages/search/"
            << "q=hello&limit=50" << empty;
        // Reserved characters in the search text are percent-encoded ('+' as %2B, space as %20,
        // '&' as %26, '?' as %3F). The optional conversation becomes user_id, placed last.
        QTest::newRow("search one conversation")
            << Call([](ChatService& c) { return QFuture<void>(c.searchMessages("a+b & c?", 3)); })
            << "/chat/messages/search/"
            << "q=a%2Bb%20%26%20c%3F&limit=50&user_id=3" << empty;
    }
    // The recorded query is compared as exact text, so both parameter order and encoding are
    // checked.
    void queryParametersInOrder() {
        QFETCH(std::function<QFuture<void>(ChatService&)>, call);
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(QByteArray, answer);
        Fixture f;
        f.answer("GET", path, answer);
        QVERIFY(succeeded(call(f.chat)));
        QCOMPARE(f.only(path).query, query);
    }

    // A plain has_more sets only hasMoreBefore. Values that are not JSON booleans (1, "yes") read
    // as false instead of failing the call.
    void aroundPageFlags_data() {
        QTest::addColumn<QByteArray>("flags");
        QTest::addColumn<bool>("before");
        QTest::addColumn<bool>("after");
        QTest::newRow("old has_more means older")
            << QByteArray(",\"has_more\":true") << true << false;
        QTest::newRow("explicit") << QByteArray(",\"has_more_before\":true,\"has_more_after\":true")
                                  << true << true;
        QTest::newRow("none") << QByteArray() << false << false;
        QTest::newRow("not booleans")
            << QByteArray(",\"has_more\":1,\"has_more_after\":\"yes\"") << false << false;
    }
    void aroundPageFlags() {
        QFETCH(QByteArray, flags);
        QFETCH(bool, before);
        QFETCH(bool, after);
        Fixture f;
        // The extra flags are appended after the message list, and the page comes back reversed
        // (11, 10) just like an ordinary history page.
        f.answer("GET", "/chat/conversations/7/messages/", page({10, 11}, flags));
        const auto result = resultOf(f.chat.getMessagesAround(7, 10));
        QCOMPARE(result.hasMoreBefore, before);
        QCOMPARE(result.hasMoreAfter, after);
        QCOMPARE(idsOf(result.messages), QList<qint64>({11, 10}));
    }

    // One element with a string id ("2") rejects the whole page with a JsonTypeError naming the
    // key "id", instead of dropping that element. The rejection is also logged. A "messages" value
    // that is an object, or a top-level array, fails in the same way.
    void malformedMessageFailsThePage() {
        Fixture f;
        test::LogCapture log;
        f.answer("GET", "/chat/conversations/7/messages/",
                 R"({"messages":[{"id":1},{"id":"2"},{"id":3}],"has_more":true})");
        const auto error = failureOf<JsonTypeError>(f.chat.getMessages(7));
        QVERIFY(error);
        QCOMPARE(error->key(), QString("id"));
        QVERIFY(log.contains("History page rejected: "));

        f.answer("GET", "/chat/groups/4/messages/", R"({"messages":{"id":1}})");
        QVERIFY(failureOf<JsonTypeError>(f.chat.getGroupMessages(4)));
        f.answer("GET", "/chat/groups/5/messages/", R"([])");
        QVERIFY(failureOf<JsonTypeError>(f.chat.getGroupMessages(5)));
    }

    // A 500 answer reaches the caller as an ApiError that carries the HTTP status.
    void httpFailuresReachTheCaller() {
        Fixture f;
        f.server.on("GET", Fixture::route("/chat/groups/"), [](const test::HttpRequestRecord&) {
            return HttpReply::json(500, {{"detail", "down"}});
        });
        const auto error = failureOf<ApiError>(f.chat.getGroups());
        QVERIFY(error);
        QCOMPARE(error->status(), std::optional<int>(500));
    }

    // The rows pin the lookup order for user lists. A "users" key wins even when its list is
    // empty, a null "users" falls through to "results", and a bare array is accepted. An object
    // with neither key, or an empty body, gives an empty list. A wrong type at the key or element
    // level fails the call.
    void listBodies_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("count"); // -1: the call fails
        QTest::newRow("users key") << QByteArray(R"({"users":[{"id":1},{"id":2}]})") << 2;
        QTest::newRow("results key") << QByteArray(R"({"results":[{"id":1}]})") << 1;
        QTest::newRow("users wins") << QByteArray(R"({"users":[],"results":[{"id":1}]})") << 0;
        QTest::newRow("null users falls through")
            << QByteArray(R"({"users":null,"results":[{"id":1}]})") << 1;
        QTest::newRow("bare list") << QByteArray(R"([{"id":1},{"id":2},{"id":3}])") << 3;
        QTest::newRow("neither key") << QByteArray(R"({"count":0})") << 0;
        QTest::newRow("empty body") << QByteArray() << 0;
        QTest::newRow("key not a list") << QByteArray(R"({"users":{"id":1}})") << -1;
        QTest::newRow("element not object") << QByteArray(R"([1])") << -1;
        QTest::newRow("text body") << QByteArray(R"("users")") << -1;
    }
    void listBodies() {
        QFETCH(QByteArray, body);
        QFETCH(int, count);
        Fixture f;
        f.answer("GET", "/users/", body);
        auto future = f.chat.getAllUsers();
        if (count < 0) {
            QVERIFY(failureOf<JsonTypeError>(future));
        } else {
            QCOMPARE(resultOf(future).size(), count);
        }
    }

    // Each endpoint reads its own wrapper key: contacts, groups, media or messages. In search
    // results a message_id sent as the string "5" is read as 5, whereas a string id fails a
    // history page.
    void otherListAnswers() {
        Fixture f;
        f.answer("GET", "/chat/contacts/", R"({"contacts":[{"user":{"id":4},"unread":2}]})");
        const auto contacts = resultOf(f.chat.getContacts());
        QCOMPARE(contacts.size(), 1);
        QCOMPARE(contacts[0].unread, 2);

        f.answer("GET", "/chat/groups/", R"({"groups":[{"id":1,"name":"A"},{"id":2}]})");
        QCOMPARE(resultOf(f.chat.getGroups()).size(), 2);
        f.answer("GET", "/chat/conversations/3/media/", R"({"media":[{"url":"/x"}]})");
        QCOMPARE(resultOf(f.chat.getSharedMedia(3, "link")).at(0).url,
                 std::optional<QString>("/x"));
        f.answer("GET", "/chat/messages/search/", R"({"messages":[{"message_id":"5"}]})");
        QCOMPARE(resultOf(f.chat.searchMessages("x")).at(0).messageId, 5);

        // Contacts have no empty fallback: an object without the list fails.
        // (A second fixture moves the service origin, so it comes last.)
        Fixture g;
        g.answer("GET", "/chat/contacts/", R"({"items":[]})");
        QVERIFY(failureOf<JsonTypeError>(g.chat.getContacts()));
    }

    // The multipart filename is the text after the last '/' or '\', so a backslash path is cut
    // down to "report.pdf" even on a system where backslash is an ordinary file-name character.
    void mediaUploadNamesThePartAfterTheLastSegment_data() {
        QTest::addColumn<QString>("fileName"); // created in a temporary folder
        QTest::addColumn<QString>("partName");
        QTest::newRow("plain") << "clip 1.mp4"
                               << "clip 1.mp4";
        // A Windows-style path (a file literally named so on Linux).
        QTest::newRow("backslash") << "Users\\me\\report.pdf"
                                   << "report.pdf";
    }
    // A 4096-byte file is uploaded. The largest total reported by progress must exceed 4096
    // because the multipart body also carries the boundaries and part headers.
    void mediaUploadNamesThePartAfterTheLastSegment() {
        QFETCH(QString, fileName);
        QFETCH(QString, partName);
        Fixture f;
        const QString path = f.dir.filePath(fileName);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
        file.close();
        f.answer("POST", "/chat/conversations/7/send-media/",
                 R"({"message":{"id":55,"media_url":"/m/r.pdf","media_type":"file"}})");
        // Qt ends with a (0, 0) report, which callers skip; the real ones carry the size.
        qint64 largestTotal = 0;
        const auto message = resultOf(f.chat.sendMedia(
            7, path, [&](qint64, qint64 total) { largestTotal = std::max(largestTotal, total); }));
        QCOMPARE(message.id(), 55);
        QVERIFY(message.hasMedia());
        QVERIFY(largestTotal > 4096);

        const auto request = f.only("/chat/conversations/7/send-media/");
        QVERIFY(request.header("content-type").startsWith("multipart/form-data; boundary="));
        const QByteArray disposition =
            "Content-Disposition: form-data; name=\"media\"; filename=\"" + partName.toUtf8() +
            "\"\r\n\r\n";
        QVERIFY2(request.body.contains(disposition), request.body.left(300).constData());
        QVERIFY(request.body.contains(QByteArray(4096, 'x')));
        // The file part carries no Content-Type line of its own, and exactly one
        // Content-Disposition means the body holds a single part.
        QVERIFY(!request.body.contains("Content-Type:")); // the part has none of ours
        QCOMPARE(request.body.count("Content-Disposition"), 1);
    }

    // A group upload accepts a bare message object as the answer, not only one wrapped under
    // "message", and reads group_id from it.
    void groupMediaAnswerMayBeTheBareMessage() {
        Fixture f;
        const QString path = f.dir.filePath("a.png");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("png");
        file.close();
        f.answer("POST", "/chat/groups/4/send-media/", R"({"id":56,"group_id":4})");
        const auto message = resultOf(f.chat.sendGroupMedia(4, path));
        QCOMPARE(message.id(), 56);
        QCOMPARE(message.groupId(), std::optional<qint64>(4));
    }

    // The JSON key order is fixed by the service, not by the argument order. createGroup puts
    // only_admin_can_send before member_ids. forwardMessage(77, {1}, {5,6}) takes group ids before
    // receiver ids but writes receiver_ids first. An empty answer body still counts as success.
    void postBodies() {
        Fixture f;
        f.answer("POST", "/chat/groups/create/", R"({"id":9,"name":"Ops"})");
        const auto group = resultOf(f.chat.createGroup("Ops", "team", {3, 4}, true));
        QCOMPARE(group.id, 9);
        // The service reads these bodies in the order written, so the text is compared whole.
        const auto created = f.only("/chat/groups/create/");
        QCOMPARE(created.body, QByteArray("{\"name\":\"Ops\",\"description\":\"team\","
                                          "\"only_admin_can_send\":true,\"member_ids\":[3,4]}"));
        QCOMPARE(created.header("Content-Type"), QByteArray("application/json"));

        f.answer("POST", "/chat/messages/forward/", "");
        QVERIFY(succeeded(f.chat.forwardMessage(77, {1}, {5, 6})));
        QCOMPARE(f.only("/chat/messages/forward/").body,
                 QByteArray("{\"message_id\":77,\"receiver_ids\":[5,6],\"group_ids\":[1]}"));

        f.answer("POST", "/chat/groups/9/remove-member/", "{}");
        f.answer("POST", "/chat/groups/9/add-member/", "{}");
        QVERIFY(succeeded(f.chat.removeGroupMember(9, 3)));
        QVERIFY(succeeded(f.chat.addGroupMember(9, 8)));
        // Member changes are compared as parsed JSON, so here key order does not matter, only the
        // single user_id field.
        QCOMPARE(f.only("/chat/groups/9/remove-member/").json(), QJsonObject({{"user_id", 3}}));
        QCOMPARE(f.only("/chat/groups/9/add-member/").json(), QJsonObject({{"user_id", 8}}));

        f.answer("POST", "/chat/conversations/7/read/", "");
        f.answer("POST", "/chat/groups/9/leave/", "");
        QVERIFY(succeeded(f.chat.markRead(7)));
        QVERIFY(succeeded(f.chat.leaveGroup(9)));
        // Marking a conversation read and leaving a group are POSTs with no body at all.
        QVERIFY(f.only("/chat/conversations/7/read/").body.isEmpty());
        QVERIFY(f.only("/chat/groups/9/leave/").body.isEmpty());
    }

    // User detail accepts an answer wrapped under "user" or a bare user object. When "user" is not
    // an object (the string "x"), the top-level fields are used, so the id is 5.
    void groupInfoAndUserDetail() {
        Fixture f;
        f.answer("GET", "/chat/groups/9/info/",
                 R"({"id":9,"members":[{"user_id":1,"is_admin":true},{"user_id":2}]})");
        QCOMPARE(resultOf(f.chat.getGroupInfo(9)).members.size(), 2);

        f.answer("GET", "/users/4/", R"({"user":{"id":4,"first_name":"Ann"}})");
        QCOMPARE(resultOf(f.chat.getUserDetail(4)).firstName, QString("Ann"));
        f.answer("GET", "/users/5/", R"({"id":5,"first_name":"Bo","user":"x"})");
        QCOMPARE(resultOf(f.chat.getUserDetail(5)).id, 5);
    }

    // Missing fields get defaults: status "open"/"Open", priority "medium"/"Medium", category
    // display "Bug Report". A null or missing admin_notes gives an empty optional. "reports": null
    // gives an empty list, but an id sent as a string fails the call.
    void bugReports() {
        Fixture f;
        f.answer("GET", "/reports/my/",
                 R"({"reports":[{"id":1,"subject":"Crash","status":"resolved",)"
                 R"("admin_notes":"fixed","screenshot_url":null},{"subject":"Idea"}]})");
        const auto reports = resultOf(f.chat.getMyBugReports());
        QCOMPARE(reports.size(), 2);
        QCOMPARE(reports[0].status, QString("resolved"));
        QCOMPARE(reports[0].adminNotes, std::optional<QString>("fixed"));
        QCOMPARE(reports[1].status, QString("open"));
        QCOMPARE(reports[1].statusDisplay, QString("Open"));
        QCOMPARE(reports[1].priority, QString("medium"));
        QCOMPARE(reports[1].priorityDisplay, QString("Medium"));
        QCOMPARE(reports[1].categoryDisplay, QString("Bug Report"));
        QVERIFY(!reports[1].adminNotes);

        Fixture g;
        g.answer("GET", "/reports/my/", R"({"reports":null})");
        QVERIFY(resultOf(g.chat.getMyBugReports()).isEmpty());
        Fixture h;
        h.answer("GET", "/reports/my/", R"({"reports":[{"id":"1"}]})");
        QVERIFY(failureOf<JsonTypeError>(h.chat.getMyBugReports()));
    }

    // submitBugReport takes category, description and subject, in that argument order, yet writes
    // category, subject, description. The screenshot variant sends each field as its own multipart
    // part, with the file under the name "screenshot".
    void submittingBugReports() {
        Fixture f;
        f.answer("POST", "/reports/submit/", R"({"id":3})");
        const auto answer = resultOf(f.chat.submitBugReport("feature", "More themes", "Themes"));
        QCOMPARE(answer.value("id").toInt(), 3);
        const auto sent = f.only("/reports/submit/");
        QCOMPARE(sent.body, QByteArray("{\"category\":\"feature\",\"subject\":\"Themes\","
                                       "\"description\":\"More themes\"}"));
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));

        Fixture g;
        g.answer("POST", "/reports/submit/", R"({"id":4})");
        const QString shot = g.dir.filePath("shot.png");
        QFile file(shot);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("PNGDATA");
        file.close();
        QVERIFY(succeeded(g.chat.submitBugReportWithScreenshot("bug", "It broke", shot, "Crash")));
        const QByteArray body = g.only("/reports/submit/").body;
        for (const QByteArray& field :
             {QByteArray("name=\"category\"\r\n\r\nbug\r\n"),
              QByteArray("name=\"subject\"\r\n\r\nCrash\r\n"),
              QByteArray("name=\"description\"\r\n\r\nIt broke\r\n"),
              QByteArray("name=\"screenshot\"; filename=\"shot.png\"\r\n\r\nPNGDATA\r\n")})
            QVERIFY2(body.contains(field), field.constData());
    }

    // Needs no server; it only sets the global origin. The id 12345678901 is above the 32-bit
    // signed range, so the path shows it is formatted without truncation.
    void urlBuilders() {
        ApiConfig::setOrigin("https://chat.example.com");
        const QString base = "https://chat.example.com/api/v1";
        QCOMPARE(ChatUrls::conversationMessages(5), base + "/chat/conversations/5/messages/");
        QCOMPARE(ChatUrls::groupRemoveMember(6), base + "/chat/groups/6/remove-member/");
        QCOMPARE(ChatUrls::userDetail(12345678901), base + "/users/12345678901/");
    }
};

// Runs on QCoreApplication, which provides the event loop that the network futures and
// test::waitFor rely on without any GUI.
QTEST_GUILESS_MAIN(TestChatService)
#include "tst_chat_service.moc"
