/*
 * Linux desktop services on Qt: a tray icon with a menu and click events, one sound player built
 * on first use, a launcher badge sent as a Unity LauncherEntry signal on the session bus, and
 * show, focus and hide of a window. The badge and the window control ask their callback for the
 * window on each use, so they hold no window pointer of their own.
 */
#include "platform/linux/qt_desktop_shell.h"

#include <QAudioOutput>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QIcon>
#include <QMediaPlayer>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QWindow>
#include <stdexcept>

namespace selvarin {

QtSystemTray::QtSystemTray() = default;
QtSystemTray::~QtSystemTray() = default;

// Throws before anything is built when the desktop has no tray. An activation reaches the handler
// only if one is set by then, because the lambda checks _handler on each activation.
void QtSystemTray::create(const QString& title, const QString& iconPath, const QString& tooltip) {
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        throw std::runtime_error("no system tray on this desktop");
    _icon = std::make_unique<QSystemTrayIcon>(QIcon(iconPath));
    _icon->setToolTip(tooltip);
    QObject::connect(_icon.get(), &QSystemTrayIcon::activated,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (!_handler)
                             return;
                         switch (reason) {
                         case QSystemTrayIcon::Trigger:
                             _handler(QStringLiteral("click"));
                             break;
                         case QSystemTrayIcon::DoubleClick:
                             _handler(QStringLiteral("double-click"));
                             break;
                         case QSystemTrayIcon::Context:
                             _handler(QStringLiteral("right-click"));
                             break;
                         default:
                             break;
                         }
                     });
    Q_UNUSED(title);
    _icon->show();
}

// Does nothing before create. Each call builds a new menu; an item with an empty label becomes a
// separator, and each action keeps its own copy of the item's function.
void QtSystemTray::setMenu(const QList<MenuItem>& items) {
    if (!_icon)
        return;
    _menu = std::make_unique<QMenu>();
    for (const MenuItem& item : items) {
        if (item.label.isEmpty()) {
            _menu->addSeparator();
            continue;
        }
        QAction* action = _menu->addAction(item.label);
        QObject::connect(action, &QAction::triggered, [fn = item.action] {
            if (fn)
                fn();
        });
    }
    _icon->setContextMenu(_menu.get());
}

void QtSystemTray::setTooltip(const QString& tooltip) {
    if (_icon)
        _icon->setToolTip(tooltip);
}

void QtSystemTray::popUpMenu() {
    // The platform shows the context menu on a right click by itself.
}

void QtSystemTray::remove() {
    if (_icon)
        _icon->hide();
    _icon.reset();
}

void QtSystemTray::setEventHandler(std::function<void(const QString&)> handler) {
    _handler = std::move(handler);
}

QtAudioPlayer::QtAudioPlayer() = default;

QtAudioPlayer::~QtAudioPlayer() = default;

QMediaPlayer& QtAudioPlayer::player() {
    // Made on first use: the media backend loads its codecs when a player is
    // created, which would otherwise cost start-up time and memory before any
    // sound is ever played.
    if (!_player) {
        // _output is declared before _player, so it is destroyed after the player that uses it.
        // The stored loop setting is applied here because setLooping may run before any player
        // exists.
        _output = std::make_unique<QAudioOutput>();
        _player = std::make_unique<QMediaPlayer>();
        _player->setAudioOutput(_output.get());
        _player->setLoops(_loops);
    }
    return *_player;
}

void QtAudioPlayer::stop() {
    if (_player)
        _player->stop();
}

void QtAudioPlayer::setLooping(bool loop) {
    // _loops starts at 1, which is QMediaPlayer::Once; Infinite repeats until stop.
    _loops = loop ? QMediaPlayer::Infinite : QMediaPlayer::Once;
    if (_player)
        _player->setLoops(_loops);
}

void QtAudioPlayer::play(const QString& filePath) {
    if (!QFileInfo::exists(filePath))
        throw std::runtime_error(("sound file missing: " + filePath).toStdString());
    const QUrl url = QUrl::fromLocalFile(filePath);
    QMediaPlayer& p = player();
    // The source is set only when the URL changes, so playing the same file again does not reload
    // it.
    if (p.source() != url)
        p.setSource(url);
    p.play();
}

UnityTaskbarBadge::UnityTaskbarBadge(std::function<QWindow*()> window)
    : _window(std::move(window)) {}

// The count goes in the properties map as a 64-bit integer. A failed send on the session bus
// throws, so the caller of setOverlay or removeOverlay sees the failure.
void UnityTaskbarBadge::send(int count, bool visible) {
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/com/canonical/unity/launcherentry/selvarin"),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    QVariantMap props;
    props.insert(QStringLiteral("count"), qint64(count));
    props.insert(QStringLiteral("count-visible"), visible);
    signal << QStringLiteral("application://selvarin.desktop") << props;
    if (!QDBusConnection::sessionBus().send(signal))
        throw std::runtime_error("session bus unavailable");
}

// The icon path and description are ignored here; removeOverlay instead sends 0 with the count
// hidden.
void UnityTaskbarBadge::setOverlay(const QString&, const QString&, int count) {
    send(count, true);
}

void UnityTaskbarBadge::removeOverlay() {
    send(0, false);
}

void UnityTaskbarBadge::flash() {
    // An alert of 0 ms lasts until the window is activated; with no callback or no window nothing
    // happens.
    if (QWindow* w = _window ? _window() : nullptr)
        w->alert(0);
}

void QtWindowControl::show() {
    if (QWindow* w = _window()) {
        // Clearing the minimized state first lets show restore a minimized window instead of
        // leaving it iconified.
        if (w->windowStates() & (Qt::WindowMinimized))
            w->setWindowStates(w->windowStates() & ~Qt::WindowMinimized);
        w->show();
    }
}

void QtWindowControl::focus() {
    if (QWindow* w = _window()) {
        w->raise();
        w->requestActivate();
    }
}

void QtWindowControl::hide() {
    if (QWindow* w = _window())
        w->hide();
}

} // namespace selvarin
