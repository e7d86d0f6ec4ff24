#pragma once

#include <QString>
#include <functional>

namespace selvarin {

// Native toasts. Each toast has its own id; the click runs its callback.
class ToastNotifier {
public:
    virtual ~ToastNotifier() = default;
    // One-time set-up; false when the desktop offers no notification service.
    virtual bool init() = 0;
    virtual void show(const QString& id, const QString& title, const QString& body,
                      std::function<void()> onClick) = 0;
};

// One audio player for an asset file.
class AudioPlayer {
public:
    virtual ~AudioPlayer() = default;
    virtual void stop() = 0;
    virtual void setLooping(bool loop) = 0;
    // Throws std::runtime_error when the file cannot be played.
    virtual void play(const QString& filePath) = 0;
};

// The notification-area icon with its menu.
class SystemTray {
public:
    virtual ~SystemTray() = default;
    struct MenuItem {
        QString label; // empty for a separator
        std::function<void()> action;
    };
    // Throws std::runtime_error when the desktop has no tray.
    virtual void create(const QString& title, const QString& iconPath, const QString& tooltip) = 0;
    virtual void setMenu(const QList<MenuItem>& items) = 0;
    virtual void setTooltip(const QString& tooltip) = 0;
    virtual void popUpMenu() = 0;
    virtual void remove() = 0;
    // Receives "click", "double-click" and "right-click".
    virtual void setEventHandler(std::function<void(const QString&)> handler) = 0;
};

// The unread badge on the program's taskbar / dock entry.
class TaskbarBadge {
public:
    virtual ~TaskbarBadge() = default;
    // Throws std::runtime_error on failure.
    virtual void setOverlay(const QString& icoPath, const QString& description, int count) = 0;
    virtual void removeOverlay() = 0;
    // Draws attention to the program's entry.
    virtual void flash() = 0;
};

// The main window as the desktop sees it.
class WindowControl {
public:
    virtual ~WindowControl() = default;
    virtual void show() = 0;
    virtual void focus() = 0;
    virtual void hide() = 0;
};

} // namespace selvarin
