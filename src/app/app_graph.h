#pragma once

#include "core/clock.h"
#include "core/random.h"

#include <QFuture>
#include <QObject>
#include <QUrl>
#include <memory>

namespace selvarin {

class PreferencesStore;
class MainWindow;
class KeychainSecretProtector;
class StorageService;
class TokenRefresher;
class ApiService;
class LinuxIdleProbe;
class QtConnectivityMonitor;
class WebSocketService;
class AuthService;
class ChatService;
class OutboxService;
class CallProvider;
class ChatProvider;
class GroupProvider;
class AuthProvider;
class PresenceProvider;
class NotificationApiService;
class NotificationProvider;
class SignedInstallerLauncher;
class UpdateService;
class UpdateProvider;
class WindowsNotificationService;
class DbusToastNotifier;
class QtAudioPlayer;
class QtSystemTray;
class UnityTaskbarBadge;
class QtWindowControl;

// Every long-lived service and state object of the run, made once in a fixed
// order and joined together. It is the only place that knows the concrete
// classes; everything else sees interfaces and references.
class AppGraph : public QObject {
    Q_OBJECT
public:
    struct Folders {
        QString temp;
        QString soundFile;
        QString trayIcon;
    };

    AppGraph(PreferencesStore& prefs, MainWindow& window, QUrl serviceOrigin, Folders folders,
             QObject* parent = nullptr);
    ~AppGraph() override;

    // Builds the graph. The future finishes once the stored session is loaded
    // and the objects the views reach exist.
    QFuture<void> start();
    bool isStarted() const { return _presence != nullptr; }

    StorageService& storage() { return *_storage; }
    ApiService& api() { return *_api; }
    WebSocketService& webSocket() { return *_webSocket; }
    AuthService& authService() { return *_authService; }
    ChatService& chat() { return *_chatService; }
    OutboxService& outbox() { return *_outbox; }
    CallProvider& calls();
    // The direct-message and group states, made at the first frame with the
    // stored user; they follow every later sign-in and sign-out.
    ChatProvider& chats();
    GroupProvider& groups();
    AuthProvider& authProvider();
    PresenceProvider& presence() { return *_presence; }
    NotificationProvider& notifications();
    UpdateProvider& updates() { return *_updateProvider; }
    WindowsNotificationService& desktop() { return *_desktop; }

    // Ends the stored session the service no longer accepts and signs out.
    void handleSessionExpired();

signals:
    void sessionEnded();

private:
    void buildDesktop();
    void followSignedInUser();

    PreferencesStore& _prefs;
    MainWindow& _window;
    QUrl _origin;
    Folders _folders;
    SystemClock _clock;
    SystemRandom _random;

    std::unique_ptr<DbusToastNotifier> _toasts;
    std::unique_ptr<QtAudioPlayer> _soundPlayer;
    std::unique_ptr<QtAudioPlayer> _ringtonePlayer;
    std::unique_ptr<QtSystemTray> _tray;
    std::unique_ptr<UnityTaskbarBadge> _badge;
    std::unique_ptr<QtWindowControl> _windowControl;
    std::unique_ptr<WindowsNotificationService> _desktop;

    std::unique_ptr<KeychainSecretProtector> _protector;
    std::unique_ptr<StorageService> _storage;
    std::unique_ptr<TokenRefresher> _refresher;
    std::unique_ptr<ApiService> _api;
    std::unique_ptr<LinuxIdleProbe> _idle;
    std::unique_ptr<QtConnectivityMonitor> _connectivity;
    std::unique_ptr<WebSocketService> _webSocket;
    std::unique_ptr<OutboxService> _outbox;
    std::unique_ptr<AuthService> _authService;
    std::unique_ptr<ChatService> _chatService;
    std::unique_ptr<NotificationApiService> _notificationApi;
    std::unique_ptr<SignedInstallerLauncher> _launcher;
    std::unique_ptr<UpdateService> _updateService;
    std::unique_ptr<UpdateProvider> _updateProvider;
    std::unique_ptr<PresenceProvider> _presence;
    std::unique_ptr<AuthProvider> _authProvider;
    std::unique_ptr<NotificationProvider> _notificationProvider;
    std::unique_ptr<CallProvider> _callProvider;
    // Last, so that they go first: they listen to the socket and the presence.
    std::unique_ptr<ChatProvider> _chatProvider;
    std::unique_ptr<GroupProvider> _groupProvider;
    bool _followingUser = false;
};

} // namespace selvarin
