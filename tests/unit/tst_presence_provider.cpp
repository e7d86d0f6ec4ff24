/*
 * Tests PresenceProvider against real socket traffic. The Fixture wires storage, a
 * WebSocketService and the provider to a local test WebSocket server, so pushed JSON passes
 * through the socket and the service's dispatch before the provider sees it. Each test first
 * connects with up(). deliver() then pushes its frames followed by a fence frame, and counting
 * fences tells when every earlier frame has been handled. The checks cover how status is derived,
 * frames that must change nothing, last-seen retention, seeding from member lists and dispose.
 */
#include "core/random.h"
#include "providers/presence_provider.h"
#include "services/preferences_store.h"
#include "services/storage_service.h"
#include "support/fake_clock.h"
#include "support/fake_connectivity_monitor.h"
#include "support/fake_idle_probe.h"
#include "support/fake_secret_protector.h"
#include "support/log_capture.h"
#include "support/test_ws_server.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace selvarin;

namespace {

// Presence events travel the real path: test server, socket, dispatch.
struct Fixture {
    // Declared first because prefs takes its path from it, and members are built in declaration
    // order.
    QTemporaryDir dir;
    test::FakeSecretProtector protector;
    PreferencesStore prefs{dir.filePath("prefs.json")};
    // Built from prefs and protector, which are declared above it and therefore already
    // constructed.
    StorageService storage{prefs, protector};
    test::FakeClock clock;
    SeededRandom random{1};
    test::FakeIdleProbe idle;
    test::FakeConnectivityMonitor net;
    test::TestWsServer server;
    // The last argument is a refresh callback that immediately returns a ready future with
    // RefreshResult::ok.
    WebSocketService ws{storage, server.origin(), clock, random, idle, net, [] {
                            return QtFuture::makeReadyFuture(RefreshResult::ok);
                        }};
    // Declared after ws, so it is built from a constructed service and destroyed before it.
    PresenceProvider presence{ws};
    // Marks the end of each batch of pushed frames.
    int fences = 0;

    Fixture() {
        // init() is waited on so that saveTokens runs on an initialized store.
        storage.init().waitForFinished();
        storage.saveTokens("a.b.c", "r");
        // Registered on the service directly, so fence frames reach this counter whatever the
        // provider does.
        ws.on("fence", [this](const QJsonObject&) { ++fences; });
    }
    bool up() {
        ws.connect();
        // Waits up to 5 seconds. On timeout it returns false, which the tests' QVERIFY turns into
        // a failure.
        return QTest::qWaitFor([this] { return ws.isConnected(); }, 5000);
    }
    // Pushes frames and waits until the socket has dispatched all of them.
    bool deliver(const QStringList& frames) {
        // The target is fixed before pushing. The counter reaches it only when the fence, pushed
        // after all the frames, has been dispatched.
        const int target = fences + 1;
        for (const QString& f : frames)
            server.push(f);
        server.push(R"({"type":"fence"})");
        return QTest::qWaitFor([&] { return fences == target; }, 5000);
    }
};

} // namespace

class TestPresenceProvider : public QObject {
    Q_OBJECT
private slots:
    // Cases: a numeric text id "12" is accepted. Either state "IDLE" or is_idle true gives idle.
    // is_online false wins over is_idle. The string "true" is not online. A real id 12.8 is
    // truncated to 12.
    void statusFromEvents_data() {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<int>("status");
        const int off = int(PresenceStatus::offline), on = int(PresenceStatus::online),
                  idle = int(PresenceStatus::idle);
        QTest::newRow("text id, online, state IDLE")
            << R"({"type":"presence","user_id":"12","is_online":true,"state":"IDLE"})" << idle;
        QTest::newRow("idle flag")
            << R"({"type":"presence","user_id":12,"is_online":true,"is_idle":true})" << idle;
        QTest::newRow("online")
            << R"({"type":"presence","user_id":12,"is_online":true,"state":"active"})" << on;
        QTest::newRow("offline decides first")
            << R"({"type":"presence","user_id":12,"is_online":false,"is_idle":true})" << off;
        QTest::newRow("only JSON true counts")
            << R"({"type":"presence","user_id":12,"is_online":"true"})" << off;
        QTest::newRow("real id truncated")
            << R"({"type":"presence","user_id":12.8,"is_online":true})" << on;
    }
    void statusFromEvents() {
        QFETCH(QString, frame);
        QFETCH(int, status);
        Fixture f;
        QVERIFY(f.up());
        QSignalSpy changed(&f.presence, &PresenceProvider::changed);
        // A user with no events reads as offline.
        QCOMPARE(f.presence.statusOf(12), PresenceStatus::offline);
        QVERIFY(f.deliver({frame}));
        QCOMPARE(int(f.presence.statusOf(12)), status);
        // A single status-changing frame emits exactly one changed signal.
        QCOMPARE(changed.count(), 1);
    }

    void framesThatChangeNothing() {
        test::LogCapture log;
        Fixture f;
        QVERIFY(f.up());
        QSignalSpy changed(&f.presence, &PresenceProvider::changed);
        // Only the first frame changes state. The others are ignored or rejected.
        QVERIFY(f.deliver({R"({"type":"presence","user_id":5,"is_online":true,"last_seen":"T1"})",
                           // no usable id: ignored
                           R"({"type":"presence","user_id":"five","is_online":false})",
                           R"({"type":"presence","is_online":false})",
                           // a last_seen of the wrong type fails before any change
                           R"({"type":"presence","user_id":5,"is_online":false,"last_seen":7})"}));
        // The last frame would have set user 5 offline, but its numeric last_seen rejects the
        // whole frame, so the status and "T1" stay.
        QCOMPARE(f.presence.statusOf(5), PresenceStatus::online);
        QCOMPARE(f.presence.lastSeenOf(5), std::optional<QString>("T1"));
        QCOMPARE(changed.count(), 1);
        // The rejection is logged with the offending field name.
        QVERIFY(log.lineContaining("WS parse error: ").contains("last_seen"));
    }

    void lastSeenIsKeptUntilReplaced() {
        Fixture f;
        QVERIFY(f.up());
        // The second frame has no last_seen, so it must not erase the one set by the first.
        QVERIFY(f.deliver({R"({"type":"presence","user_id":3,"last_seen":"2026-01-15T09:00:00Z"})",
                           R"({"type":"presence","user_id":3,"is_online":true})"}));
        QCOMPARE(f.presence.lastSeenOf(3), std::optional<QString>("2026-01-15T09:00:00Z"));
        QVERIFY(
            f.deliver({R"({"type":"presence","user_id":3,"last_seen":"2026-01-15T09:30:00Z"})"}));
        QCOMPARE(f.presence.lastSeenOf(3), std::optional<QString>("2026-01-15T09:30:00Z"));
        // A user never mentioned has no last-seen value.
        QCOMPARE(f.presence.lastSeenOf(4), std::nullopt);
    }

    void seedingKeepsTheIdleFlag() {
        Fixture f;
        QVERIFY(f.up());
        QVERIFY(f.deliver({R"({"type":"presence","user_id":8,"is_online":true,"is_idle":true})"}));
        QSignalSpy changed(&f.presence, &PresenceProvider::changed);
        // Three entries in one call emit a single changed signal.
        f.presence.seedAll(
            {{8, true, std::nullopt}, {9, true, QString("T9")}, {10, false, std::nullopt}});
        QCOMPARE(changed.count(), 1);
        // Seeding user 8 as online keeps the idle state learned from the earlier event.
        QCOMPARE(f.presence.statusOf(8), PresenceStatus::idle);
        QCOMPARE(f.presence.statusOf(9), PresenceStatus::online);
        QCOMPARE(f.presence.lastSeenOf(9), std::optional<QString>("T9"));
        QCOMPARE(f.presence.statusOf(10), PresenceStatus::offline);
        // A member list without last-seen times keeps the known ones.
        f.presence.seedAll({{9, false, std::nullopt}});
        QCOMPARE(f.presence.lastSeenOf(9), std::optional<QString>("T9"));
        QCOMPARE(f.presence.statusOf(9), PresenceStatus::offline);
        // An empty seed emits nothing, so the count stays at 2, one per non-empty seeding call.
        f.presence.seedAll({});
        QCOMPARE(changed.count(), 2);
    }

    void disposeStopsFollowingEvents() {
        Fixture f;
        QVERIFY(f.up());
        f.presence.dispose();
        // The fence still arrives because the fixture's own handler stays registered; only the
        // provider stopped following events.
        QVERIFY(f.deliver({R"({"type":"presence","user_id":1,"is_online":true})"}));
        QCOMPARE(f.presence.statusOf(1), PresenceStatus::offline);
        // A second dispose must neither crash nor throw.
        f.presence.dispose(); // twice is harmless
    }
};

QTEST_GUILESS_MAIN(TestPresenceProvider)
#include "tst_presence_provider.moc"
