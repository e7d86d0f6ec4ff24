#include "platform/linux/linux_idle_probe.h"

#include "core/log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace selvarin {

namespace {

// The probe runs on the UI thread every few seconds; a desktop service that
// does not answer quickly must not freeze the window.
constexpr int kDbusTimeoutMs = 250;

bool serviceIsGone(const QDBusError& error) {
    return error.type() == QDBusError::ServiceUnknown ||
           error.type() == QDBusError::UnknownMethod || error.type() == QDBusError::UnknownObject ||
           error.type() == QDBusError::UnknownInterface;
}

template <typename T>
std::optional<qint64> callIdle(const QString& service, const QString& path, const QString& iface,
                               const QString& method, bool& gone) {
    if (gone)
        return std::nullopt;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    const QDBusMessage call = QDBusMessage::createMethodCall(service, path, iface, method);
    const QDBusReply<T> reply = bus.call(call, QDBus::Block, kDbusTimeoutMs);
    if (!reply.isValid()) {
        // A desktop without this service will not grow one during the run.
        if (serviceIsGone(reply.error()))
            gone = true;
        return std::nullopt;
    }
    return qint64(reply.value());
}

// Xlib's default reaction to a lost X connection is to end the process; the
// probe only loses its X source instead and falls back to the session bus.
void onXConnectionLost(Display*, void* userData) {
    *static_cast<bool*>(userData) = true;
}

} // namespace

LinuxIdleProbe::LinuxIdleProbe(QString display) : _displayName(std::move(display)) {}

LinuxIdleProbe::~LinuxIdleProbe() {
    if (_display && !_x11Lost)
        XCloseDisplay(_display);
}

std::optional<qint64> LinuxIdleProbe::fromX11() {
    if (!_x11Tried) {
        _x11Tried = true;
        const QByteArray name = _displayName.toLocal8Bit();
        // Our own connection: the probe also works when the window runs on
        // another platform plugin, and never disturbs the toolkit's one.
        _display = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
        int eventBase = 0, errorBase = 0;
        if (_display)
            XSetIOErrorExitHandler(_display, onXConnectionLost, &_x11Lost);
        _x11Usable = _display && XScreenSaverQueryExtension(_display, &eventBase, &errorBase);
        if (!_x11Usable)
            qCInfo(lcPlatform)
                << "Idle: no X display with the screen-saver extension, asking the session bus";
    }
    if (!_x11Usable || _x11Lost)
        return std::nullopt;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info)
        return std::nullopt;
    std::optional<qint64> result;
    if (XScreenSaverQueryInfo(_display, DefaultRootWindow(_display), info))
        result = qint64(info->idle);
    XFree(info);
    if (_x11Lost) {
        qCWarning(lcPlatform) << "Idle: X connection lost, asking the session bus";
        return std::nullopt;
    }
    return result;
}

std::optional<qint64> LinuxIdleProbe::fromScreenSaverService() {
    return callIdle<uint>(QStringLiteral("org.freedesktop.ScreenSaver"),
                          QStringLiteral("/org/freedesktop/ScreenSaver"),
                          QStringLiteral("org.freedesktop.ScreenSaver"),
                          QStringLiteral("GetSessionIdleTime"), _screenSaverGone);
}

std::optional<qint64> LinuxIdleProbe::fromMutterIdleMonitor() {
    return callIdle<qulonglong>(QStringLiteral("org.gnome.Mutter.IdleMonitor"),
                                QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
                                QStringLiteral("org.gnome.Mutter.IdleMonitor"),
                                QStringLiteral("GetIdletime"), _mutterGone);
}

qint64 LinuxIdleProbe::idleMilliseconds() {
    if (const auto ms = fromX11())
        return *ms;
    if (const auto ms = fromScreenSaverService())
        return *ms;
    if (const auto ms = fromMutterIdleMonitor())
        return *ms;
    return 0;
}

} // namespace selvarin
