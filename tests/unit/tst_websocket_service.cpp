/*
 * Exercises WebSocketService against a local test WebSocket server while a fake clock drives every
 * timer, so reconnect backoff, handshake timeouts, the watchdog and idle pings fire only when a
 * test advances virtual time. Each test builds a Fixture that wires storage holding saved tokens,
 * fixed jitter, an idle probe, a connectivity monitor and a refresh callback whose result the test
 * picks or holds open. Socket I/O only progresses while the event loop runs, so tests interleave
 * clock advances with short real waits (pump) or QTRY_ macros. Results are read from recorded
 * connectionChanged values, frames the server received, handshake counts and captured log lines.
 */
#include "core/random.h"
#include "services/preferences_store.h"
#include "services/socket_frames.h"
#include "services/storage_service.h"
#include "services/websocket_service.h"
#include "support/fake_clock.h"
#include "support/fake_connectivity_monitor.h"
#include "support/fake_idle_probe.h"
#include "support/fake_secret_protector.h"
#include "support/log_capture.h"
#include "support/test_ws_server.h"

#include <QJsonDocument>
#include <QPromise>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

using namespace selvarin;
using namespace std::chrono_literals;

namespace {

// Jitter pinned to one value so that a test can name the exact delay.
class FixedRandom final : public Random {
public:
    // Every next32 call returns this, and the fixture leaves it at 0, which the tests below treat
    // as zero jitter (e.g. attempt 2 waits 2^1 + 0 = 2 s).
    quint32 value = 0;
    quint32 next32() override { return value; }
};

// A JWT-shaped token whose payload carries `exp`; header and signature are
// filler, as the client never checks them.
QString tokenWithExp(qint64 exp, const QString& tag = "sig") {
    // exp is formatted as a plain integer; tokenLifetimeDecidesTheRefresh builds its own payload
    // when it needs exp as a string.
    const QByteArray payload = QStringLiteral("{\"sub\":\"7\",\"exp\":%1}").arg(exp).toUtf8();
    // The payload is base64url without padding and sits between the first two dots, so it is the
    // second of three segments; tag only changes the third.
    return "eyJhbGciOiJIUzI1NiJ9." +
           QString::fromLatin1(
               payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           "." + tag;
}

// The destructor resets ws first, so the service is torn down while changes and every object it
// was built on still exist; a connectionChanged emitted during teardown then lands in a live list.
struct Fixture {
    QTemporaryDir dir;
    test::FakeSecretProtector protector;
    std::unique_ptr<PreferencesStore> prefs;
    std::unique_ptr<StorageService> storage;
    test::FakeClock clock;
    FixedRandom random;
    test::FakeIdleProbe idle;
    test::FakeConnectivityMonitor net;
    test::TestWsServer server;
    // Result that each refresh returns at once when holdRefresh is off.
    RefreshResult refreshResult = RefreshResult::ok;
    // Counts every refresh the service asks for, whether held or not.
    int refreshCalls = 0;
    // When set, a refresh stays open until the test finishes it.
    bool holdRefresh = false;
    // Promise behind the most recent held refresh; each held refresh replaces it, and the test
    // completes it with addResult and finish.
    std::shared_ptr<QPromise<RefreshResult>> pendingRefresh;
    int expiredCalls = 0;
    std::unique_ptr<WebSocketService> ws;
    // Every connectionChanged value in emission order, compared to lists such as {true, false}.
    QList<bool> changes;

    // Storage is initialized and tokens saved before the service is built, so the first connect
    // finds an access token valid for an hour.
    Fixture() {
        prefs = std::make_unique<PreferencesStore>(dir.filePath("prefs.json"));
        storage = std::make_unique<StorageService>(*prefs, protector);
        storage->init().waitForFinished();
        setTokenTtl(3600);
        ws = std::make_unique<WebSocketService>(*storage, server.origin(), clock, random, idle, net,
                                                [this] { return refresh(); });
        ws->onSessionExpired = [this] { ++expiredCalls; };
        QObject::connect(ws.get(), &WebSocketService::connectionChanged,
                         [this](bool up) { changes.append(up); });
    }
    ~Fixture() { ws.reset(); }

    QFuture<RefreshResult> refresh() {
        ++refreshCalls;
        if (!holdRefresh)
            return QtFuture::makeReadyFuture(refreshResult);
        // Starting the promise and returning its future leaves the service waiting until the test
        // adds a result and finishes it.
        pendingRefresh = std::make_shared<QPromise<RefreshResult>>();
        pendingRefresh->start();
        return pendingRefresh->future();
    }

    // Virtual time in whole seconds, the unit of a JWT exp claim.
    qint64 nowSeconds() const { return clock.nowMs() / 1000; }
    void setTokenTtl(qint64 seconds) {
        storage->saveTokens(tokenWithExp(nowSeconds() + seconds), "refresh-token");
    }
    // Yields an empty string when no access token is stored.
    QString token() const { return storage->accessToken().value_or(QString()); }

    // Lets real socket I/O happen while virtual time stands still.
    static void pump(int ms = 30) { QTest::qWait(ms); }
    // Returns true once isConnected holds, which needs a first inbound frame, within 5 s of real
    // time.
    bool connectUp() {
        ws->connect();
        return QTest::qWaitFor([this] { return ws->isConnected(); }, 5000);
    }
    // Moves virtual time in one-second steps, letting sockets work in between.
    void advanceSeconds(int seconds) {
        // One-second steps let socket events caused by one timer be handled before later timers
        // become due; e.g. 15 steps reach a 15 s handshake timeout and leave the reconnect it
        // schedules in place.
        for (int i = 0; i < seconds; ++i) {
            clock.advance(1s);
            pump(5);
        }
    }
    // Only frames whose action is "ping", each as a parsed JSON object.
    QList<QJsonObject> pings() const { return server.receivedActions("ping"); }
};

// Counts matching lines, not occurrences: a line containing the fragment twice counts once.
int countLines(const test::LogCapture& log, const QString& fragment) {
    int n = 0;
    for (const QString& l : log.lines())
        n += l.contains(fragment) ? 1 : 0;
    return n;
}

} // namespace

class TestWebSocketService : public QObject {
    Q_OBJECT
private slots:
    void socketUrl_data() {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("expected");
        QTest::newRow("https") << "https://chat.example.com"
                               << "wss://chat.example.com/ws/chat/?token=";
        QTest::newRow("https port") << "https://chat.example.com:8443"
                                    << "wss://chat.example.com:8443/ws/chat/?token=";
        QTest::newRow("loopback http") << "http://127.0.0.1:8765"
                                       << "ws://127.0.0.1:8765/ws/chat/?token=";
        QTest::newRow("localhost http") << "http://localhost:9000"
                                        << "ws://localhost:9000/ws/chat/?token=";
        // A token is never sent in the clear to another machine.
        QTest::newRow("remote http") << "http://chat.example.com"
                                     << "wss://chat.example.com/ws/chat/?token=";
    }
    void socketUrl() {
        QFETCH(QString, origin);
        QFETCH(QString, expected);
        // A token made only of unreserved characters appears unescaped in the encoded URL.
        const QUrl url = WebSocketService::socketUrl(QUrl(origin), "a.b-c_d");
        QCOMPARE(url.toString(QUrl::FullyEncoded), expected + "a.b-c_d");
        // +, /, = and & must be percent-encoded so the whole value decodes back; a raw & would
        // split the token into two query items.
        const QUrl odd = WebSocketService::socketUrl(QUrl(origin), "x+y/z=&w");
        QCOMPARE(QUrlQuery(odd).queryItemValue("token", QUrl::FullyDecoded), QString("x+y/z=&w"));
        QVERIFY(odd.toString(QUrl::FullyEncoded).endsWith("token=x%2By%2Fz%3D%26w"));
    }

    void firstFrameBringsTheLinkUp() {
        test::LogCapture log;
        Fixture f;
        // idleMs 0 makes every ping report idle as false.
        f.idle.idleMs = 0;
        f.ws->connect();
        // connect only opens the socket; the link counts as up after the first inbound frame.
        QCOMPARE(f.ws->isConnected(), false);
        // The opening ping is answered with a pong: that pong is the first frame.
        QTRY_VERIFY(f.ws->isConnected());
        QCOMPARE(f.changes, QList<bool>{true});
        // Exactly two pings: the pump that follows confirms that answering the second pong sends
        // nothing further.
        QTRY_COMPARE(f.pings().size(), 2); // the opening ping and the one at link-up
        f.pump(100);
        QCOMPARE(f.pings().size(), 2);
        for (const QJsonObject& p : f.pings()) {
            // The clock never moved, so each ts equals the virtual now.
            QCOMPARE(p.value("ts").toInteger(), f.clock.nowMs());
            QCOMPARE(p.value("idle"), QJsonValue(false));
        }
        QCOMPARE(f.changes, QList<bool>{true}); // the second pong changes nothing
        QCOMPARE(f.server.lastRequestUrl().path(), QString("/ws/chat/"));
        QCOMPARE(QUrlQuery(f.server.lastRequestUrl()).queryItemValue("token", QUrl::FullyDecoded),
                 f.token());
        // The log names the instance, while the loop below checks that no line carries the token
        // or the socket path.
        QVERIFY(log.contains("WS OPEN  instance="));
        for (const QString& line : log.lines()) {
            QVERIFY2(!line.contains(f.token()), qPrintable(line));
            QVERIFY2(!line.contains("/ws/chat/"), qPrintable(line));
        }
    }

    // With pings unanswered, an open socket alone is not connected; any inbound frame, here
    // "hello", brings the link up and reaches its handler too.
    void anyFirstFrameCounts() {
        Fixture f;
        f.server.setAnswerPings(false);
        int seen = 0;
        f.ws->on("hello", [&](const QJsonObject&) { ++seen; });
        f.ws->connect();
        QTRY_COMPARE(f.server.openClients(), 1);
        f.pump(50);
        QVERIFY(!f.ws->isConnected());
        f.server.push(R"({"type":"hello"})");
        QTRY_VERIFY(f.ws->isConnected());
        QCOMPARE(seen, 1);
        QCOMPARE(f.changes, QList<bool>{true});
        // The link-up ping is sent even though the opening ping got no answer.
        QTRY_COMPARE(f.pings().size(), 2);
    }

    // Exact-type handlers run in registration order (a, b, then a again), then "*" handlers;
    // frames without a type or with an unhandled type reach only "*"; a pong reaches neither its
    // registered handler nor "*".
    void dispatchFollowsRegistration() {
        Fixture f;
        QStringList calls;
        const auto a = [&](const QJsonObject& o) { calls << "a:" + o.value("n").toString(); };
        f.ws->on("x", a);
        f.ws->on("*", [&](const QJsonObject& o) { calls << "*:" + o.value("n").toString(); });
        f.ws->on("x", [&](const QJsonObject& o) { calls << "b:" + o.value("n").toString(); });
        f.ws->on("x", a); // the same callback twice runs twice
        f.ws->on("pong", [&](const QJsonObject&) { calls << "pong"; });
        QVERIFY(f.connectUp());
        f.server.push(R"({"type":"x","n":"1"})");
        f.server.push(R"({"n":"2"})");
        f.server.push(R"({"type":"nobody","n":"3"})");
        f.server.push(R"({"type":"pong","n":"4"})");
        // Waiting for six calls and then pumping checks that nothing else arrives, such as a call
        // for the pong frame.
        QTRY_COMPARE(calls.size(), 6);
        f.pump(50);
        QCOMPARE(calls, (QStringList{"a:1", "b:1", "a:1", "*:1", "*:2", "*:3"}));
    }

    void offStopsOneRegistration() {
        Fixture f;
        int kept = 0, dropped = 0;
        f.ws->on("presence", [&](const QJsonObject&) { ++kept; });
        // on returns an id naming this one registration; off(id) removes it and leaves the other
        // presence handler in place.
        const auto id = f.ws->on("presence", [&](const QJsonObject&) { ++dropped; });
        QVERIFY(f.connectUp());
        f.server.push(R"({"type":"presence"})");
        QTRY_COMPARE(kept, 1);
        f.ws->off(id);
        f.server.push(R"({"type":"presence"})");
        QTRY_COMPARE(kept, 2);
        QCOMPARE(dropped, 1);
    }

    void badFramesAreLoggedAndTheLinkStays_data() {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("error");
        // The error column must appear in the logged parse error; an empty string matches any
        // message, since every string contains it.
        QTest::newRow("malformed") << R"({"type":"x",)"
                                   << "";
        QTest::newRow("not an object") << R"([1,2])"
                                       << "not a JSON object";
        QTest::newRow("bare string") << R"("x")"
                                     << "";
        QTest::newRow("non-string type") << R"({"type":5})"
                                         << "type";
        // The thrown message is logged as a parse error, and the expected calls show that neither
        // the later boom handler nor the "*" handler runs for that frame.
        QTest::newRow("handler throws") << R"({"type":"boom"})"
                                        << "broken handler";
    }
    void badFramesAreLoggedAndTheLinkStays() {
        QFETCH(QString, frame);
        QFETCH(QString, error);
        test::LogCapture log;
        Fixture f;
        QStringList calls;
        f.ws->on("boom", [](const QJsonObject&) { throw std::runtime_error("broken handler"); });
        f.ws->on("boom", [&](const QJsonObject&) { calls << "after"; });
        f.ws->on("*", [&](const QJsonObject& o) { calls << o.value("type").toString(); });
        QVERIFY(f.connectUp());
        f.server.push(frame);
        f.server.push(R"({"type":"ok"})");
        // Only "ok" is recorded: the bad frame reached no handler, while the frame after it was
        // dispatched normally.
        QTRY_COMPARE(calls, QStringList{"ok"});
        QVERIFY(log.lineContaining("WS parse error: ").contains(error));
        QVERIFY(f.ws->isConnected());
        // The bad frame caused no disconnect, so changes still holds only the first true.
        QCOMPARE(f.changes, QList<bool>{true});
    }

    void binaryFrameIsAParseError() {
        test::LogCapture log;
        Fixture f;
        QVERIFY(f.connectUp());
        // Binary frames are never parsed as text, so even valid JSON sent this way is reported as
        // a parse error.
        f.server.pushBinary("{\"type\":\"x\"}");
        QTRY_VERIFY(log.contains("WS parse error: "));
        QVERIFY(f.ws->isConnected());
    }

    void hugeFrameIsRefused() {
        test::LogCapture log;
        Fixture f;
        int seen = 0;
        f.ws->on("*", [&](const QJsonObject&) { ++seen; });
        QVERIFY(f.connectUp());
        QString huge = "{\"type\":\"x\",\"pad\":\"";
        // The padding alone is kMaxIncomingMessageBytes characters, so the whole frame is over the
        // limit.
        huge += QString(int(WebSocketService::kMaxIncomingMessageBytes), u'a');
        huge += "\"}";
        f.server.push(huge);
        QTRY_COMPARE(f.changes, (QList<bool>{true, false}));
        QCOMPARE(seen, 0);
        // 1009 is the RFC 6455 close code for a message too big; the service then schedules
        // attempt 1 after 1 s.
        QVERIFY(log.lineContaining("WS DONE").contains("code=1009"));
        QVERIFY(log.contains("WS reconnect in 1s (attempt 1)"));
    }

    void closeIsLoggedAndTheLinkComesBack() {
        test::LogCapture log;
        Fixture f;
        QVERIFY(f.connectUp());
        f.server.closeClients(QWebSocketProtocol::CloseCode(4001), "going away");
        QTRY_COMPARE(f.changes, (QList<bool>{true, false}));
        // The pattern pins the log format: two spaces between fields and the reason in quotes.
        QVERIFY(QRegularExpression("^WS DONE  instance=\\d+  code=4001 reason=\"going away\"$")
                    .match(log.lineContaining("WS DONE"))
                    .hasMatch());
        QVERIFY(log.contains("WS reconnect in 1s (attempt 1)"));
        // The failed attempt is less than 6 s old when the timer fires, so its
        // handshake timeout is what moves things on.
        f.advanceSeconds(14);
        QCOMPARE(f.server.handshakes(), 1);
        // Second 15 is when the handshake timeout of the failed attempt fires.
        f.advanceSeconds(1);
        QVERIFY(log.contains("WS handshake timeout — no inbound frame in 15s"));
        f.advanceSeconds(4); // 2^1 + 0 jitter would be 2 s; 4 s covers it
        QTRY_VERIFY(f.ws->isConnected());
        QCOMPARE(f.server.handshakes(), 2);
        QCOMPARE(f.changes, (QList<bool>{true, false, true}));
    }

    void backoffAgainstARefusingServer() {
        test::LogCapture log;
        Fixture f;
        // A separate service with a seeded generator, so jitter varies; the check below bounds it
        // at 0–4 s above each base.
        SeededRandom seeded(1234);
        WebSocketService ws(*f.storage, f.server.origin(), f.clock, seeded, f.idle, f.net,
                            [] { return QtFuture::makeReadyFuture(RefreshResult::ok); });
        f.server.setMode(test::TestWsServer::Mode::Refuse);
        ws.connect();
        const QRegularExpression re("^WS reconnect in (\\d+)s \\(attempt (\\d+)\\)$");
        QList<int> delays;
        // The log accumulates, so each step rebuilds delays from every line; 400 one-second steps
        // cap the virtual time spent.
        for (int step = 0; step < 400 && delays.size() < 10; ++step) {
            f.clock.advance(1s);
            f.pump(5);
            delays.clear();
            for (const QString& line : log.lines())
                if (const auto m = re.match(line); m.hasMatch()) {
                    // Attempt numbers must run consecutively from 1.
                    QCOMPARE(m.captured(2).toInt(), delays.size() + 1);
                    delays << m.captured(1).toInt();
                }
        }
        QVERIFY(delays.size() >= 10);
        delays.resize(10);
        // The base doubles from 1 and is capped at 30: 1, 2, 4, 8, 16, then 32 becomes 30.
        const QList<int> bases{1, 2, 4, 8, 16, 30, 30, 30, 30, 30};
        for (int i = 0; i < delays.size(); ++i)
            QVERIFY2(delays[i] >= bases[i] && delays[i] <= bases[i] + 4,
                     qPrintable(QString("attempt %1 waited %2s").arg(i + 1).arg(delays[i])));
        // Each refused socket reports its close and its error, two steps of
        // the counter; the other steps come from handshake timeouts (of a
        // refused socket still attached when its 15 s run out first).
        f.pump(100);
        const int opens = countLines(log, "WS OPEN");
        // Every OPEN is matched by one DONE and one error line.
        QCOMPARE(countLines(log, "WS DONE"), opens);
        QCOMPARE(countLines(log, "WS error: "), opens);
        QCOMPARE(countLines(log, "WS reconnect in"),
                 2 * opens + countLines(log, "WS handshake timeout"));
    }

    // A refused connect schedules attempts 1 and 2 at once; the 2 s timer then finds an attempt
    // younger than 6 s and opens nothing, and only the 15 s handshake timeout moves on, to attempt
    // 3 after 2^2 = 4 s.
    void reconnectTimerLeavesAYoungAttemptAlone() {
        test::LogCapture log;
        Fixture f;
        f.server.setMode(test::TestWsServer::Mode::Refuse);
        f.ws->connect();
        QTRY_VERIFY(log.contains("(attempt 2)"));
        QVERIFY(log.contains("WS reconnect in 2s (attempt 2)"));
        f.advanceSeconds(2); // fires while the refused attempt is 2 s old
        QCOMPARE(countLines(log, "WS OPEN"), 1);
        f.advanceSeconds(12);
        QCOMPARE(countLines(log, "WS OPEN"), 1);
        f.advanceSeconds(1);
        QVERIFY(log.contains("WS handshake timeout — no inbound frame in 15s"));
        QVERIFY(log.contains("WS reconnect in 4s (attempt 3)"));
        f.advanceSeconds(4);
        QCOMPARE(countLines(log, "WS OPEN"), 2);
    }

    // The token is checked when the reconnect timer fires.
    void tokenLifetimeDecidesTheRefresh_data() {
        // A token with fewer than 60 s left when the timer fires is refreshed and one with exactly
        // 60 s is not; expired tokens, non-JWT tokens and a string exp are refreshed too.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("ttl");
        QTest::addColumn<bool>("refreshes");
        QTest::newRow("59 s") << "jwt" << qint64(59) << true;
        QTest::newRow("60 s") << "jwt" << qint64(60) << false;
        QTest::newRow("expired") << "jwt" << qint64(-5) << true;
        QTest::newRow("not a jwt") << "opaque" << qint64(0) << true;
        QTest::newRow("exp not integer") << "text-exp" << qint64(0) << true;
    }
    void tokenLifetimeDecidesTheRefresh() {
        QFETCH(QString, kind);
        QFETCH(qint64, ttl);
        QFETCH(bool, refreshes);
        test::LogCapture log;
        Fixture f;
        f.server.setMode(test::TestWsServer::Mode::Refuse);
        f.ws->connect();
        // Once the 2 s timer is scheduled, fireAt is the moment it fires, and each ttl is measured
        // from then.
        QTRY_VERIFY(log.contains("WS reconnect in 2s (attempt 2)"));
        const qint64 fireAt = f.nowSeconds() + 2;
        QString token = tokenWithExp(fireAt + ttl);
        if (kind == "opaque")
            token = "opaque-token";
        else if (kind == "text-exp")
            token = "h." +
                    QString::fromLatin1(QByteArray("{\"exp\":\"9999999999\"}")
                                            .toBase64(QByteArray::Base64UrlEncoding |
                                                      QByteArray::OmitTrailingEquals)) +
                    ".s";
        f.storage->saveTokens(token, "refresh-token");
        // 1999 ms is 1 ms short of the timer, so no refresh may have started yet.
        f.clock.advance(1999ms);
        f.pump();
        QCOMPARE(f.refreshCalls, 0);
        f.clock.advance(1ms);
        QTRY_COMPARE(f.refreshCalls, refreshes ? 1 : 0);
        f.pump();
        // The second check confirms the refresh was asked for at most once.
        QCOMPARE(f.refreshCalls, refreshes ? 1 : 0);
    }

    void expiredSessionStopsReconnecting() {
        test::LogCapture log;
        Fixture f;
        // Every refresh in this test reports the session expired.
        f.refreshResult = RefreshResult::expired;
        QVERIFY(f.connectUp());
        // 10 s left is under the 60 s threshold, so the next reconnect refreshes.
        f.setTokenTtl(10);
        f.server.setMode(test::TestWsServer::Mode::Refuse);
        f.server.abortClients();
        // An aborted socket reports both an error and its close: false twice.
        QTRY_COMPARE(f.changes, (QList<bool>{true, false, false}));
        f.advanceSeconds(20); // the handshake timeout of the dead attempt schedules another
        // The expired refresh calls onSessionExpired once and stops reconnecting: the network
        // returning, 120 s passing and a foreground event below open nothing.
        QTRY_COMPARE(f.expiredCalls, 1);
        QCOMPARE(f.refreshCalls, 1);
        const int opens = countLines(log, "WS OPEN");
        log.clear();
        f.net.goOffline();
        f.net.goOnline();
        f.advanceSeconds(120);
        f.ws->onAppForeground();
        QCOMPARE(countLines(log, "WS OPEN"), 0);
        QCOMPARE(countLines(log, "WS reconnect in"), 0);
        QCOMPARE(f.expiredCalls, 1);
        // A new sign-in starts it again.
        f.server.setMode(test::TestWsServer::Mode::Accept);
        f.setTokenTtl(3600);
        QVERIFY(f.connectUp());
        QCOMPARE(countLines(log, "WS OPEN"), 1);
        QVERIFY(opens >= 1);
    }

    void transientRefreshFailureStillReconnects() {
        test::LogCapture log;
        Fixture f;
        // A network error is not expiry: the reconnect still goes ahead with the current token,
        // which has 30 s left.
        f.refreshResult = RefreshResult::networkError;
        QVERIFY(f.connectUp());
        f.setTokenTtl(30);
        f.server.closeClients(QWebSocketProtocol::CloseCodeGoingAway);
        QTRY_COMPARE(f.changes, (QList<bool>{true, false}));
        f.advanceSeconds(15); // the young attempt's handshake timeout
        f.advanceSeconds(6);
        // Up to 21 s of virtual time covers the young attempt's timeout and the next backoff
        // delay.
        QTRY_VERIFY(f.ws->isConnected());
        QVERIFY(f.refreshCalls >= 1);
        QCOMPARE(f.expiredCalls, 0);
    }

    // The reconnect waits for the refresh; what happened meanwhile counts.
    void refreshOutcomeIsCheckedAfterTheWait() {
        test::LogCapture log;
        Fixture f;
        f.holdRefresh = true;
        QVERIFY(f.connectUp());
        f.setTokenTtl(5);
        f.server.closeClients(QWebSocketProtocol::CloseCodeGoingAway);
        QTRY_COMPARE(f.changes, (QList<bool>{true, false}));
        // One second moves virtual time past the 1 s reconnect delay.
        f.advanceSeconds(1); // the reconnect timer fires: the token is short, a refresh starts
        QCOMPARE(f.refreshCalls, 1);
        QVERIFY(f.pendingRefresh);
        const int opens = countLines(log, "WS OPEN");
        // A sign-out while the refresh runs: its success must not reconnect.
        f.ws->disconnect();
        f.storage->saveTokens(tokenWithExp(f.nowSeconds() + 3600), "refresh-2");
        f.pendingRefresh->addResult(RefreshResult::ok);
        f.pendingRefresh->finish();
        f.pump(100);
        // The finished refresh opened no socket after disconnect.
        QCOMPARE(countLines(log, "WS OPEN"), opens);
        QCOMPARE(f.expiredCalls, 0);

        // Signed in again; the next refresh reports the session expired.
        QVERIFY(f.connectUp());
        f.setTokenTtl(5);
        f.server.closeClients(QWebSocketProtocol::CloseCodeGoingAway);
        QTRY_VERIFY(!f.ws->isConnected());
        f.advanceSeconds(1);
        // This is a second held refresh, so pendingRefresh now holds a new promise.
        QCOMPARE(f.refreshCalls, 2);
        f.pendingRefresh->addResult(RefreshResult::expired);
        f.pendingRefresh->finish();
        QTRY_COMPARE(f.expiredCalls, 1);
        f.advanceSeconds(120);
        // The only new OPEN is the sign-in; an expired refresh stops every later attempt.
        QCOMPARE(countLines(log, "WS OPEN"), opens + 1);
    }

    // Idle is sampled every 5 s against a threshold of 120000 ms: 119999 is still active and sends
    // nothing, while a change of state sends an extra ping at once.
    void idleChangesAreSentWithinFiveSeconds() {
        Fixture f;
        QVERIFY(f.connectUp());
        QTRY_COMPARE(f.pings().size(), 2);
        f.server.clearReceived();
        f.idle.idleMs = 119999;
        f.clock.advance(5s);
        f.pump(100);
        QCOMPARE(f.pings().size(), 0);
        f.idle.idleMs = 120000;
        f.clock.advance(5s);
        QTRY_COMPARE(f.pings().size(), 1);
        QCOMPARE(f.pings()[0].value("idle"), QJsonValue(true));
        // Virtual time is now 15 s after the cleared pings, when the regular ping is due.
        f.clock.advance(5s); // the regular 15 s ping carries the flag too
        QTRY_COMPARE(f.pings().size(), 2);
        QCOMPARE(f.pings()[1].value("idle"), QJsonValue(true));
        f.idle.idleMs = 300;
        f.clock.advance(5s);
        QTRY_COMPARE(f.pings().size(), 3);
        QCOMPARE(f.pings()[2].value("idle"), QJsonValue(false));

        // While the link is down a change sends nothing.
        f.server.setMode(test::TestWsServer::Mode::Refuse);
        f.server.abortClients();
        QTRY_VERIFY(!f.ws->isConnected());
        f.server.clearReceived();
        // The idle state changes here, yet with no link up the server receives nothing.
        f.idle.idleMs = 200000;
        f.clock.advance(5s);
        f.pump(100);
        QCOMPARE(f.idle.samples > 0, true);
        QCOMPARE(f.server.received().size(), 0);
    }

    // Going offline leaves the socket alone; going online logs once and forces a reconnect, the
    // second handshake.
    void networkComesBack() {
        test::LogCapture log;
        Fixture f;
        QVERIFY(f.connectUp());
        f.net.goOffline();
        f.pump();
        QCOMPARE(f.server.handshakes(), 1);
        f.net.goOnline();
        QCOMPARE(countLines(log, "Network restored (offline→online) → WS reconnect + flush"), 1);
        QTRY_VERIFY(f.ws->isConnected());
        QTRY_COMPARE(f.server.handshakes(), 2);
        // forceReconnect itself emits nothing; the new link emits true.
        QCOMPARE(f.changes, (QList<bool>{true, true}));
        // Online while online does nothing; a repeated event is suppressed.
        f.net.set({"ethernet"});
        f.net.set({"ethernet"});
        f.pump(100);
        QCOMPARE(f.server.handshakes(), 2);
        // After disconnect the network is not watched.
        f.ws->disconnect();
        f.net.goOffline();
        f.net.goOnline();
        f.pump(100);
        QCOMPARE(f.server.handshakes(), 2);
        QCOMPARE(countLines(log, "Network restored"), 1);
    }

    void connectivityRepeatsAreSuppressed() {
        // The monitor emits connectivityChanged only when the set of kinds differs from the last
        // one.
        test::FakeConnectivityMonitor net;
        QList<QStringList> events;
        QObject::connect(&net, &ConnectivityMonitor::connectivityChanged,
                         [&](const QStringList& kinds) { events << kinds; });
        net.set({"wifi"});
        net.set({"wifi"});
        net.set({"none"});
        net.set({"none"});
        net.set({"wifi", "vpn"});
        QCOMPARE(events, (QList<QStringList>{{"wifi"}, {"none"}, {"wifi", "vpn"}}));
        // A set counts as online when it has any kind other than "none".
        QVERIFY(!ConnectivityMonitor::isOnline({"none"}));
        QVERIFY(!ConnectivityMonitor::isOnline({}));
        QVERIFY(ConnectivityMonitor::isOnline({"none", "ethernet"}));
    }

    void watchdogReplacesASilentLink() {
        test::LogCapture log;
        Fixture f;
        QVERIFY(f.connectUp());
        QTRY_COMPARE(f.pings().size(), 2);
        f.pump(50);
        f.server.setAnswerPings(false);
        // The last inbound frame came before pings stopped being answered, so at 55 steps the
        // watchdog has not acted yet.
        f.advanceSeconds(55);
        QCOMPARE(f.server.handshakes(), 1);
        QVERIFY(!log.contains("WS watchdog"));
        f.advanceSeconds(10);
        QVERIFY(log.contains("WS watchdog: no inbound frame for 55s → forcing reconnect"));
        QTRY_COMPARE(f.server.handshakes(), 2);
        // The replacement socket stays down until a frame arrives, and the replacement emitted no
        // false, as changes shows.
        QVERIFY(!f.ws->isConnected());
        f.server.push(R"({"type":"hello"})");
        QTRY_VERIFY(f.ws->isConnected());
        QCOMPARE(f.changes, (QList<bool>{true, true}));
    }

    void stalledHandshakeTimesOut() {
        test::LogCapture log;
        Fixture f;
        f.server.setMode(test::TestWsServer::Mode::Stall);
        f.ws->connect();
        f.pump(100);
        // Within 6 s of the last attempt a second connect is skipped.
        f.ws->connect(); // too soon for a second attempt
        QVERIFY(log.contains("WS connect skipped — already connected/connecting"));
        QCOMPARE(countLines(log, "WS OPEN"), 1);
        f.advanceSeconds(6);
        // Replacing the socket restarts the handshake timeout, so none fires at 20 s and it fires
        // at 21 s, 15 s after this OPEN.
        f.ws->connect(); // 6 s without a frame: a fresh socket replaces the old
        QCOMPARE(countLines(log, "WS OPEN"), 2);
        f.advanceSeconds(14);
        QVERIFY(!log.contains("WS handshake timeout"));
        f.advanceSeconds(1);
        QVERIFY(log.contains("WS handshake timeout — no inbound frame in 15s"));
        QVERIFY(log.contains("WS reconnect in 1s (attempt 1)"));
        // The watchdog never acts on a link that never came up.
        f.advanceSeconds(60);
        QVERIFY(!log.contains("WS watchdog"));
        QVERIFY(f.changes.isEmpty());
    }

    void connectWithoutTokenDoesNothing() {
        test::LogCapture log;
        Fixture f;
        // Clearing storage removes the tokens, so connect, network events and time passing all
        // open nothing.
        f.storage->clear();
        f.ws->connect();
        f.pump(100);
        QCOMPARE(countLines(log, "WS OPEN"), 0);
        f.net.goOffline();
        f.net.goOnline();
        f.advanceSeconds(30);
        QCOMPARE(f.server.handshakes(), 0);
    }

    void sendingWhileDownDropsTheFrame() {
        Fixture f;
        f.server.setAnswerPings(false);
        // Frames sent before the link is up are dropped, not queued, even while the socket is open
        // but has received nothing.
        f.ws->sendMessage("lost", 2, "t-0");
        f.ws->connect();
        QTRY_COMPARE(f.server.openClients(), 1);
        f.ws->sendMessage("also lost", 2, "t-1");
        f.server.push(R"({"type":"hello"})");
        QTRY_VERIFY(f.ws->isConnected());
        f.ws->sendMessage("hi", 2, "t-2", 5);
        f.ws->reactMessage(9, "👍", true);
        // Four frames: the opening ping, the link-up ping, then the message and the reaction at
        // indexes 2 and 3.
        QTRY_COMPARE(f.server.received().size(), 4);
        QCOMPARE(f.server.received()[2], frames::sendMessage("hi", 2, "t-2", 5));
        QCOMPARE(f.server.received()[3], frames::reactMessage(9, "👍", true));
        QCOMPARE(f.server.receivedActions("send_message").size(), 1);
    }

    void foregroundPingsOrRestores() {
        test::LogCapture log;
        Fixture f;
        // onAppForeground does nothing before any connect, sends a ping while up, and while down
        // replaces only an attempt at least 6 s old.
        f.ws->onAppForeground(); // never connected: nothing
        QCOMPARE(countLines(log, "WS OPEN"), 0);
        QVERIFY(f.connectUp());
        QTRY_COMPARE(f.pings().size(), 2);
        f.ws->onAppForeground();
        QTRY_COMPARE(f.pings().size(), 3);
        QCOMPARE(f.server.handshakes(), 1);
        f.server.setMode(test::TestWsServer::Mode::Refuse);
        f.server.abortClients();
        QTRY_VERIFY(!f.ws->isConnected());
        f.server.setMode(test::TestWsServer::Mode::Accept);
        f.ws->onAppForeground(); // the failed attempt is too young to replace
        QVERIFY(log.contains("WS forceReconnect skipped — connect already in flight"));
        f.advanceSeconds(6);
        f.ws->onAppForeground();
        QTRY_VERIFY(f.ws->isConnected());
        QCOMPARE(f.server.handshakes(), 2);
    }

    void disconnectStopsEverything() {
        test::LogCapture log;
        Fixture f;
        QVERIFY(f.connectUp());
        QTRY_COMPARE(f.pings().size(), 2);
        f.ws->disconnect();
        // disconnect emits false at once, closes the socket and leaves no timer running, so 90 s
        // later nothing was sent or scheduled.
        QCOMPARE(f.changes, (QList<bool>{true, false}));
        QVERIFY(!f.ws->isConnected());
        QTRY_COMPARE(f.server.openClients(), 0);
        f.server.clearReceived();
        f.advanceSeconds(90);
        QCOMPARE(f.server.received().size(), 0);
        QCOMPARE(f.server.handshakes(), 1);
        QCOMPARE(countLines(log, "WS reconnect in"), 0);
    }
};

QTEST_GUILESS_MAIN(TestWebSocketService)
#include "tst_websocket_service.moc"
