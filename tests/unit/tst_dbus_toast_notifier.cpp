/*
 * Tests the desktop notification client against a notification server inside the test. A separate
 * session-bus connection registers an object and the well-known notifications name. The server
 * records each Notify call and hands out increasing ids starting at 100. The test then emits the
 * server's ActionInvoked and NotificationClosed signals by hand. It checks that only the default
 * action of a live toast runs its callback, and that closing a toast drops its pending click.
 */
#include "platform/linux/dbus_toast_notifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QtTest>

using namespace selvarin;

namespace {

// A notification server of our own that owns the well-known name on the
// private bus, the way a desktop's notification daemon does.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // One recorded Notify call, keeping only the fields the tests compare.
    struct Call {
        QString app, summary, body;
        QStringList actions;
    };
    QList<Call> calls;
    // Ids start at 100, so the first toast gets 100 and the second 101; these are the numbers the
    // emitted signals below refer to.
    uint nextId = 100;

public slots:
    // The unnamed parameters are there to match the call's signature and are ignored.
    uint Notify(const QString& app, uint, const QString&, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap&, int) {
        calls.append({app, summary, body, actions});
        return nextId++;
    }
    QStringList GetCapabilities() { return {"actions", "body"}; }
};

// Sends the signal from the server's object path and interface, as the daemon would. A failing
// QVERIFY here only returns from this helper, though the failure is still recorded for the test.
void emitSignal(QDBusConnection& bus, const QString& name, const QVariantList& args) {
    QDBusMessage s = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                "org.freedesktop.Notifications", name);
    s.setArguments(args);
    QVERIFY(bus.send(s));
}

} // namespace

class TestDbusToastNotifier : public QObject {
    Q_OBJECT
private slots:
    // No server has been registered by this test, and in that state init is expected to return
    // false.
    void withoutAServerInitReportsFailure() {
        DbusToastNotifier notifier;
        QVERIFY(!notifier.init());
    }

    void toastReachesTheServerAndDefaultActionClicks() {
        QDBusConnection server =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, "notification-server");
        NotificationServer daemon;
        QVERIFY(server.registerObject("/org/freedesktop/Notifications", &daemon,
                                      QDBusConnection::ExportAllSlots));
        QVERIFY(server.registerService("org.freedesktop.Notifications"));

        DbusToastNotifier notifier;
        QVERIFY(notifier.init());
        int firstClicks = 0, secondClicks = 0;
        notifier.show("id-1", "Ann", "hello there", [&] { ++firstClicks; });
        notifier.show("id-2", "Team", "Bo: yo", [&] { ++secondClicks; });
        QTRY_COMPARE(daemon.calls.size(), 2);
        // Both clicks stay pending until their toasts are closed.
        QTRY_COMPARE(notifier.pendingClicks(), 2);
        QCOMPARE(daemon.calls[0].app, QString("Selvarin"));
        QCOMPARE(daemon.calls[0].summary, QString("Ann"));
        QCOMPARE(daemon.calls[0].body, QString("hello there"));
        QVERIFY(daemon.calls[0].actions.contains("default"));

        // Another key is not a click; the default action of the second toast is.
        emitSignal(server, "ActionInvoked", {uint(101), QString("other")});
        // 101 is the second toast's id. The "other" key sent just before must not count as a
        // click.
        emitSignal(server, "ActionInvoked", {uint(101), QString("default")});
        QTRY_COMPARE(secondClicks, 1);
        QCOMPARE(firstClicks, 0);

        // A closed toast forgets its click.
        emitSignal(server, "NotificationClosed", {uint(100), uint(2)});
        QTRY_COMPARE(notifier.pendingClicks(), 0);
        emitSignal(server, "ActionInvoked", {uint(100), QString("default")});
        // A fixed wait, since there is no event to wait for when nothing is meant to happen.
        QTest::qWait(100);
        QCOMPARE(firstClicks, 0);
        // Releases the well-known name so that later tests do not find this server.
        server.unregisterService("org.freedesktop.Notifications");
    }
};

QTEST_GUILESS_MAIN(TestDbusToastNotifier)
#include "tst_dbus_toast_notifier.moc"
