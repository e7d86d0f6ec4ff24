#pragma once

#include "platform/desktop_shell.h"

#include <QPointer>
#include <memory>

class QSystemTrayIcon;
class QMenu;
class QMediaPlayer;
class QAudioOutput;
class QWindow;

namespace selvarin {

// The tray icon through QSystemTrayIcon (needs a QApplication).
class QtSystemTray final : public SystemTray {
public:
    QtSystemTray();
    ~QtSystemTray() override;
    void create(const QString& title, const QString& iconPath, const QString& tooltip) override;
    void setMenu(const QList<MenuItem>& items) override;
    void setTooltip(const QString& tooltip) override;
    void popUpMenu() override;
    void remove() override;
    void setEventHandler(std::function<void(const QString&)> handler) override;

private:
    std::unique_ptr<QSystemTrayIcon> _icon;
    std::unique_ptr<QMenu> _menu;
    std::function<void(const QString&)> _handler;
};

// One sound through Qt Multimedia.
class QtAudioPlayer final : public AudioPlayer {
public:
    QtAudioPlayer();
    ~QtAudioPlayer() override;
    void stop() override;
    void setLooping(bool loop) override;
    void play(const QString& filePath) override;

private:
    QMediaPlayer& player();

    int _loops = 1;
    std::unique_ptr<QAudioOutput> _output;
    std::unique_ptr<QMediaPlayer> _player;
};

// The unread count on the launcher through com.canonical.Unity.LauncherEntry;
// the flash is QWindow::alert. The rendered ICO is not used by these desktops.
class UnityTaskbarBadge final : public TaskbarBadge {
public:
    explicit UnityTaskbarBadge(std::function<QWindow*()> window);
    void setOverlay(const QString& icoPath, const QString& description, int count) override;
    void removeOverlay() override;
    void flash() override;

private:
    void send(int count, bool visible);
    std::function<QWindow*()> _window;
};

// Show, focus and hide of the main window.
class QtWindowControl final : public WindowControl {
public:
    explicit QtWindowControl(std::function<QWindow*()> window) : _window(std::move(window)) {}
    void show() override;
    void focus() override;
    void hide() override;

private:
    std::function<QWindow*()> _window;
};

} // namespace selvarin
