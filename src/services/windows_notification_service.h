#pragma once

#include "services/window_focus.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <functional>
#include <optional>

namespace selvarin {

class Clock;
class Random;
class ToastNotifier;
class AudioPlayer;
class SystemTray;
class TaskbarBadge;
class WindowControl;
class TimerHandle;

// The program's bridge to the desktop: toasts for messages and calls, the
// message sound and call ringtone, the tray icon and the unread badge. One
// instance lives for the whole process.
class WindowsNotificationService : public QObject, public WindowFocus {
    Q_OBJECT
public:
    struct Platform {
        ToastNotifier* toasts = nullptr;
        AudioPlayer* soundPlayer = nullptr;
        AudioPlayer* ringtonePlayer = nullptr;
        SystemTray* tray = nullptr; // none: the desktop has no tray
        TaskbarBadge* badge = nullptr;
        WindowControl* window = nullptr;
    };
    struct Paths {
        QString tempDir;
        QString soundFile; // the message sound, also the ringtone
        QString trayIcon;
    };

    WindowsNotificationService(Platform platform, Paths paths, Clock& clock, Random& random,
                               std::function<void(int)> exitProcess, QObject* parent = nullptr);
    ~WindowsNotificationService() override;

    bool isWindowFocused() const override { return _windowFocused; }
    void setWindowFocused(bool focused) { _windowFocused = focused; }
    bool isWindowVisible() const { return _windowVisible; }

    // Run by quitApp before the process ends, waited for at most 800 ms.
    std::function<QFuture<void>()> onBeforeQuit;

    // Returns false when the toast notifier could not be set up.
    bool init();
    void showDmNotification(const QString& body, qint64 senderId, const QString& title);
    void showGroupNotification(qint64 groupId, const QString& groupName, const QString& preview,
                               const QString& senderName);
    void showCallNotification(const QString& callerName);
    void playNotificationSound();
    void startCallRingtone();
    void stopCallRingtone();
    void setTaskbarBadge(int count);
    void showWindow();
    void hideToTray();
    void quitApp();

    bool isRinging() const { return _ringing; }
    int badgeCount() const { return _badgeCount; }
    bool hasTray() const { return _trayReady; }
    QString badgeDir() const { return _badgeDir.value_or(QString()); }

    // 16x16 badge drawing, as RGBA bytes with premultiplied alpha, rows from the top.
    static QByteArray renderBadgePixels(const QString& label);
    // The badge as a 1150-byte ICO file.
    static QByteArray _renderBadgeIco(const QString& label);
    static QByteArray _encodeIco(const QByteArray& rgbaPremultiplied);
    // Cuts text to `limit` characters and adds "..." when it is longer.
    static QString cutPreview(const QString& text, int limit);

signals:
    // Toast clicks: "dm:<user id>" or "group:<group id>".
    void notificationTapped(const QString& payload);

private:
    void _initSystemTray();
    void _updateTrayTooltip();
    std::optional<QString> _getOrCreateBadgeIcon(const QString& label);
    void finishQuit();

    Platform _platform;
    Paths _paths;
    Clock& _clock;
    Random& _random;
    std::function<void(int)> _exitProcess;

    bool _windowFocused = true;
    bool _windowVisible = true;
    bool _trayInitialized = false;
    bool _trayReady = false;
    int _badgeCount = 0;
    std::optional<QString> _badgeDir;
    QHash<QString, QString> _badgeCache;
    bool _ringing = false;
    bool _quitting = false;
    std::unique_ptr<TimerHandle> _quitTimer;
};

} // namespace selvarin
