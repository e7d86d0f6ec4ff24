// Idle time: the arithmetic the connection manager relies on, the X11 source
// against a private Xvfb, and the session-bus sources against real peers that
// own the desktops' service names on a private bus.
#include "platform/idle_probe.h"
#include "platform/linux/linux_idle_probe.h"
#include "support/xvfb_server.h"

#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

using namespace selvarin;

namespace {

// Set only in the child started by startPeer; its value picks the interface and the idle time in
// milliseconds that the child reports.
const char* kPeerEnv = "SELVARIN_IDLE_PEER";    // "screensaver:<ms>" or "mutter:<ms>"
// Set by main for the second run under a private session bus; each bus-dependent test checks it to
// decide whether it runs or skips.
const char* kOnBusEnv = "SELVARIN_IDLE_ON_BUS"; // set inside the private bus

// Answers the screen-saver idle query with a fixed value; the class info exports its slots under
// that D-Bus interface name.
class ScreenSaverPeer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    explicit ScreenSaverPeer(uint ms) : _ms(ms) {}
public slots:
    uint GetSessionIdleTime() { return _ms; }

private:
    uint _ms;
};

// The same for the idle-monitor interface, which replies with a 64-bit value.
class MutterPeer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Mutter.IdleMonitor")
public:
    explicit MutterPeer(qulonglong ms) : _ms(ms) {}
public slots:
    qulonglong GetIdletime() { return _ms; }

private:
    qulonglong _ms;
};

// Peer mode: own one of the names until killed.
int runPeer(const QString& role) {
    // Splits the role at the colon: "mutter:654321" gives kind mutter and 654321 ms. Any kind
    // other than screensaver selects the idle monitor.
    const QString kind = role.section(u':', 0, 0);
    const qulonglong ms = role.section(u':', 1).toULongLong();
    QDBusConnection bus = QDBusConnection::sessionBus();
    std::unique_ptr<QObject> object;
    QString name, path;
    if (kind == "screensaver") {
        // Narrowed to 32 bits, the width of that interface's reply.
        object = std::make_unique<ScreenSaverPeer>(uint(ms));
        name = "org.freedesktop.ScreenSaver";
        path = "/org/freedesktop/ScreenSaver";
    } else {
        object = std::make_unique<MutterPeer>(ms);
        name = "org.gnome.Mutter.IdleMonitor";
        path = "/org/gnome/Mutter/IdleMonitor/Core";
    }
    // Exit code 2 when the object or the name cannot be taken; the parent then sees no ready line.
    if (!bus.registerObject(path, object.get(), QDBusConnection::ExportAllSlots) ||
        !bus.registerService(name))
        return 2;
    // The ready line tells startPeer that the name is owned, so the probe runs only once the peer
    // can answer.
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    // Serves calls until the test kills the process.
    return QCoreApplication::exec();
}

// Starts a peer (this binary in peer mode) on the current session bus.
std::unique_ptr<QProcess> startPeer(const QString& role) {
    auto peer = std::make_unique<QProcess>();
    // The child inherits the environment, including the private bus address, plus the peer role.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kPeerEnv, role);
    peer->setProcessEnvironment(env);
    // Runs this same binary; main sees the peer variable and enters peer mode.
    peer->start(QCoreApplication::applicationFilePath(), {});
    // Waits up to 10 seconds for output; a null result fails the caller's QVERIFY.
    if (!peer->waitForStarted() || !peer->waitForReadyRead(10000) ||
        !peer->readAll().contains("ready"))
        return nullptr;
    return peer;
}

void stopPeer(QProcess& peer) {
    // Killed, then given up to 3 seconds to exit so that its bus name is released before the next
    // probe.
    peer.kill();
    peer.waitForFinished(3000);
}

} // namespace

class TestIdle : public QObject {
    Q_OBJECT
private slots:
    void tickDifferenceSurvivesTheWrap_data() {
        QTest::addColumn<quint32>("now");
        QTest::addColumn<quint32>("then");
        QTest::addColumn<quint32>("expected");
        QTest::newRow("plain") << 5000u << 1000u << 4000u;
        QTest::newRow("same tick") << 77u << 77u << 0u;
        // 0xFFFFFFF0 is 16 ticks before the wrap, and 16 more follow it, so 32; 32-bit unsigned
        // subtraction wraps the same way.
        QTest::newRow("wrapped") << 16u << 0xFFFFFFF0u << 32u;
        // From 0xFFFFFFFF it is 1 tick to the wrap, plus 119999, giving 120000.
        QTest::newRow("wrapped long ago") << 119999u << 0xFFFFFFFFu << 120000u;
    }
    void tickDifferenceSurvivesTheWrap() {
        QFETCH(quint32, now);
        QFETCH(quint32, then);
        QFETCH(quint32, expected);
        QCOMPARE(tickDifference(now, then), expected);
    }

    void idleFromTwoMinutesOn_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<bool>("idle");
        QTest::newRow("no time") << qint64(0) << false;
        QTest::newRow("just below") << qint64(119999) << false;
        // 120000 ms is the first value counted as idle; 119999 is not.
        QTest::newRow("two minutes") << qint64(120000) << true;
        QTest::newRow("long") << qint64(3600000) << true;
    }
    void idleFromTwoMinutesOn() {
        QFETCH(qint64, ms);
        QFETCH(bool, idle);
        QCOMPARE(isIdleDuration(ms), idle);
    }

    void nothingToAskReadsAsZero() {
        if (qEnvironmentVariableIsSet(kOnBusEnv))
            QSKIP("checked outside the private bus");
        LinuxIdleProbe probe(":9999"); // no such display, and no bus (see main)
        // No X display answers, so fromX11 gives no value.
        QVERIFY(!probe.fromX11());
        // With neither X nor a bus answering, the probe reports 0.
        QCOMPARE(probe.idleMilliseconds(), 0);
    }

    void theXServerTellsTheIdleTime() {
        if (qEnvironmentVariableIsSet(kOnBusEnv))
            QSKIP("checked outside the private bus");
        test::XvfbServer x;
        if (!x.start())
            QFAIL("Xvfb could not be started (scripts/setup installs it)");
        LinuxIdleProbe probe(x.display());
        const std::optional<qint64> first = probe.fromX11();
        QVERIFY(first);
        QVERIFY(*first >= 0);
        // Waits 600 ms; the check below allows 200 ms of slack for timer and server rounding.
        QTest::qWait(600);
        const qint64 later = probe.idleMilliseconds();
        // Nobody touches a fresh Xvfb: the idle time grows with the clock.
        QVERIFY2(later >= *first + 400, qPrintable(QString("%1 -> %2").arg(*first).arg(later)));
    }

    void theSessionBusAnswersWithoutX_data() {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("freedesktop screen saver") << "screensaver:123456" << qint64(123456);
        QTest::newRow("mutter idle monitor") << "mutter:654321" << qint64(654321);
    }
    void theSessionBusAnswersWithoutX() {
        if (!qEnvironmentVariableIsSet(kOnBusEnv))
            QSKIP("runs inside the private bus");
        QFETCH(QString, peer);
        QFETCH(qint64, expected);
        auto service = startPeer(peer);
        QVERIFY(service);
        LinuxIdleProbe probe(":9999");
        // X fails on :9999, so this value can only come from the peer on the bus.
        QCOMPARE(probe.idleMilliseconds(), expected);
        stopPeer(*service);
        // The peer is gone: nothing answers any more, which reads as 0.
        LinuxIdleProbe after(":9999");
        QCOMPARE(after.idleMilliseconds(), 0);
    }
};

int main(int argc, char** argv) {
    // Peer mode is checked first, so a child started by startPeer never runs the tests.
    if (const QString peer = qEnvironmentVariable(kPeerEnv); !peer.isEmpty()) {
        QCoreApplication app(argc, argv);
        return runPeer(peer);
    }
    const bool onBus = qEnvironmentVariableIsSet(kOnBusEnv);
    // Outside the private bus the address points nowhere, so no bus source can answer and only X
    // is tried.
    if (!onBus)
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/selvarin-test-bus");
    QCoreApplication app(argc, argv);
    TestIdle test;
    const int result = QTest::qExec(&test, argc, argv);
    // Only the outer run goes on to the second pass, and only after the first pass succeeded.
    if (onBus || result != 0)
        return result;

    // Again inside a private session bus for the bus sources.
    if (QStandardPaths::findExecutable("dbus-run-session").isEmpty()) {
        qWarning("dbus-run-session is missing (scripts/setup installs it)");
        return 1;
    }
    QProcess inner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The old address is removed so that dbus-run-session sets its own, and the extra variable
    // marks the inner run.
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.insert(kOnBusEnv, "1");
    inner.setProcessEnvironment(env);
    // The child's output goes straight to this process's output, so its test log shows up.
    inner.setProcessChannelMode(QProcess::ForwardedChannels);
    // The inner run gets the same command-line arguments, without the program name.
    inner.start("dbus-run-session", QStringList{"--", QCoreApplication::applicationFilePath()} +
                                        app.arguments().mid(1));
    // Two-minute limit; on timeout the child is killed and the run counts as failed.
    if (!inner.waitForFinished(120000)) {
        inner.kill();
        inner.waitForFinished();
        return 1;
    }
    // A crash counts as failure; otherwise the inner run's exit code becomes the result.
    return inner.exitStatus() == QProcess::NormalExit ? inner.exitCode() : 1;
}

#include "tst_platform_idle.moc"
