/*
 * Shows desktop notifications over the session D-Bus and routes clicks back to their callbacks.
 * init subscribes to the server's ActionInvoked and NotificationClosed signals and must run first,
 * since show does nothing before it. show sends Notify asynchronously, and when the reply brings
 * the server's id it files the callback under that id in _clicks. A click on the default action
 * takes the entry out and runs it, while a close only removes it.
 */
#include "platform/linux/dbus_toast_notifier.h"

#include "core/log.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace selvarin {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
} // namespace

DbusToastNotifier::DbusToastNotifier(QObject* parent) : QObject(parent) {}

bool DbusToastNotifier::init() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCWarning(lcNotify) << "Toasts unavailable: no session bus";
        return false;
    }
    // The flag keeps a repeated init from subscribing to the two signals again.
    if (!_ready) {
        bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                    SLOT(onActionInvoked(uint, QString)));
        bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                    SLOT(onNotificationClosed(uint, uint)));
    }
    _ready = true;
    // The server may be started on demand by the bus, so its absence now is not final.
    return bus.interface()->isServiceRegistered(kService).value() ||
           bus.interface()->activatableServiceNames().value().contains(kService);
}

void DbusToastNotifier::show(const QString& id, const QString& title, const QString& body,
                             std::function<void()> onClick) {
    if (!_ready)
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("selvarin"));
    hints.insert(QStringLiteral("x-selvarin-id"), id);
    // A replaces-id of 0 asks for a new notification rather than replacing one. The action list
    // pairs the key "default" with the label "Open", and -1 leaves the expiry to the server.
    call << QStringLiteral("Selvarin") << uint(0) << QStringLiteral("selvarin") << title << body
         << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << hints << int(-1);
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, onClick = std::move(onClick)] {
                watcher->deleteLater();
                QDBusPendingReply<uint> reply = *watcher;
                if (reply.isError()) {
                    qCWarning(lcNotify).noquote() << "Toast error: " + reply.error().message();
                    return;
                }
                // The callback is filed only once the reply brings the id, so a click that arrives
                // before this point finds no entry and is ignored.
                _clicks.insert(reply.value(), onClick);
            });
}

void DbusToastNotifier::onActionInvoked(uint notificationId, const QString& actionKey) {
    if (actionKey != u"default")
        return;
    const auto it = _clicks.constFind(notificationId);
    if (it == _clicks.constEnd())
        return;
    auto callback = *it;
    _clicks.remove(notificationId);
    if (callback)
        callback();
}

void DbusToastNotifier::onNotificationClosed(uint notificationId, uint) {
    _clicks.remove(notificationId);
}

} // namespace selvarin
