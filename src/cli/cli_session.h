#pragma once

#include "core/clock.h"
#include "core/random.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>

namespace selvarin {
class ApiService;
class AuthProvider;
class AuthService;
class CallProvider;
class ChatProvider;
class ChatService;
class GroupProvider;
class KeychainSecretProtector;
class LinuxIdleProbe;
class OutboxService;
class PreferencesStore;
class PresenceProvider;
class QtConnectivityMonitor;
class StorageService;
class TokenRefresher;
class WebSocketService;
class WindowsNotificationService;
} // namespace selvarin

namespace selvarin::cli {

class NoWindowFocus;

// The object graph of one profile for one command: the program's own
// storage, protected token store, REST client, socket and state objects,
// without anything that needs a desktop. Unlike the program it never
// restores the session with a token refresh at start: refresh tokens rotate,
// and a short command that renewed them every time would race the program
// and other commands on the same profile. The REST client refreshes when the
// service asks for it, as everywhere else.
class CliSession : public QObject {
    Q_OBJECT
public:
    // How long a command waits for the socket's first frame.
    static constexpr Millis kSocketTimeout{15000};

    CliSession(QString preferencesPath, QUrl serviceOrigin, QObject* parent = nullptr);
    ~CliSession() override;

    // Loads the preferences and the protected session. Must finish first.
    QFuture<void> start();

    // Whether the desktop's secret store holds the key that protects tokens.
    bool canProtectSecrets() const;
    bool isSignedIn() const;
    // False once the service refused the stored session during this run.
    bool sessionExpired() const { return _sessionExpired; }

    Clock& clock() { return _clock; }
    StorageService& storage() { return *_storage; }
    OutboxService& outbox() { return *_outbox; }
    ApiService& api() { return *_api; }
    WebSocketService& webSocket() { return *_webSocket; }
    ChatService& chat() { return *_chat; }
    // Made on first use; the call state listens to the socket from then on.
    AuthProvider& auth();
    CallProvider& calls();
    // The conversation states of the stored user, made on first use. Each
    // sends what the outbox holds as soon as the socket is up, and again at
    // every later connection.
    ChatProvider& chats();
    GroupProvider& groups();

    // Connects the socket; true once its first frame arrived, false when it
    // did not within `timeout` or the session ended.
    QFuture<bool> connectSocket(Millis timeout = kSocketTimeout);
    // Stops the socket and gives its last frames and close frame a moment to
    // leave before the process ends.
    QFuture<void> shutdown();

signals:
    // The service refused the stored session; it has been cleared.
    void sessionEnded();

private:
    void endSession();
    void prepareConversations();

    QString _preferencesPath;
    QUrl _origin;
    SystemClock _clock;
    SystemRandom _random;
    bool _sessionExpired = false;

    std::unique_ptr<PreferencesStore> _prefs;
    std::unique_ptr<KeychainSecretProtector> _protector;
    std::unique_ptr<StorageService> _storage;
    std::unique_ptr<OutboxService> _outbox;
    std::unique_ptr<TokenRefresher> _refresher;
    std::unique_ptr<ApiService> _api;
    std::unique_ptr<LinuxIdleProbe> _idle;
    std::unique_ptr<QtConnectivityMonitor> _connectivity;
    std::unique_ptr<WebSocketService> _webSocket;
    std::unique_ptr<AuthService> _authService;
    std::unique_ptr<ChatService> _chat;
    std::unique_ptr<WindowsNotificationService> _desktop;
    std::unique_ptr<AuthProvider> _authProvider;
    std::unique_ptr<CallProvider> _callProvider;
    std::unique_ptr<NoWindowFocus> _focus;
    std::unique_ptr<PresenceProvider> _presence;
    std::unique_ptr<ChatProvider> _chatProvider;
    std::unique_ptr<GroupProvider> _groupProvider;
};

} // namespace selvarin::cli
