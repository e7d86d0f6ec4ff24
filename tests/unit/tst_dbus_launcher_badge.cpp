/*
 * Checks that the taskbar badge reaches a dock over the session bus. A second bus connection
 * listens for launcher-entry Update signals the way a dock does. The test expects one update that
 * carries the count and makes it visible for setOverlay, and one that hides it for removeOverlay.
 */
#include "platform/linux/qt_desktop_shell.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QtTest>

using namespace selvarin;

namespace {

// Listens for launcher-entry updates the way a dock does.
class LauncherListener : public QObject {
    Q_OBJECT
public:
    QList<QVariantMap> updates;
    QStringList apps;
public slots:
    // Records the application URI and the property map of each Update, in the order they arrive.
    void onUpdate(const QString& app, const QVariantMap& props) {
        apps << app;
        updates << props;
    }
};

} // namespace

class TestDbusLauncherBadge : public QObject {
    Q_OBJECT
private slots:
    void countReachesTheLauncher() {
        QDBusConnection dock = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "dock");
        LauncherListener listener;
        QVERIFY(dock.connect(QString(), QString(), "com.canonical.Unity.LauncherEntry", "Update",
                             &listener, SLOT(onUpdate(QString, QVariantMap))));

        // The window getter returns null, so flash has no window to act on.
        UnityTaskbarBadge badge([] { return nullptr; });
        badge.setOverlay("/tmp/badge_99+.ico", "150 unread messages", 150);
        badge.removeOverlay();
        badge.flash(); // no window: nothing to flash, and no crash
        // Signals come in through the event loop, so QTRY_COMPARE keeps spinning it until both
        // updates have arrived.
        QTRY_COMPARE(listener.updates.size(), 2);
        QCOMPARE(listener.apps[0], QString("application://selvarin.desktop"));
        QCOMPARE(listener.updates[0].value("count").toLongLong(), 150);
        QCOMPARE(listener.updates[0].value("count-visible").toBool(), true);
        QCOMPARE(listener.updates[1].value("count-visible").toBool(), false);
    }
};

QTEST_GUILESS_MAIN(TestDbusLauncherBadge)
#include "tst_dbus_launcher_badge.moc"
