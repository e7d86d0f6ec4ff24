/*
 * Builds and owns the program's long-lived objects and joins them together. start() makes the
 * desktop notification service, the secret protector and storage first. The remaining services,
 * the update check and presence are made only after storage's init future resolves, and the
 * returned future finishes last of all. The provider accessors make their objects on first call
 * and dereference services created in that continuation, so they are usable only after start's
 * future has finished. chats() and groups() both route through followSignedInUser, which hooks the
 * auth provider's changed signal a single time and keeps both states on the current user.
 */
#include "app/app_graph.h"

#include "app/main_window.h"
#include "config/build_config.h"
#include "core/log.h"
#include "platform/linux/dbus_toast_notifier.h"
#include "platform/linux/keychain_secret_protector.h"
#include "platform/linux/linux_idle_probe.h"
#include "platform/linux/qt_connectivity_monitor.h"
#include "platform/linux/qt_desktop_shell.h"
#include "platform/linux/signed_installer_launcher.h"
#include "platform/unavailable_media_room.h"
#include "providers/auth_provider.h"
#include "providers/call_provider.h"
#include "providers/chat_provider.h"
#include "providers/group_provider.h"
#include "providers/notification_provider.h"
#include "providers/presence_provider.h"
#include "providers/update_provider.h"
#include "services/api_service.h"
#include "services/auth_service.h"
#include "services/chat_service.h"
#include "services/notification_api_service.h"
#include "services/outbox_service.h"
#include "services/preferences_store.h"
#include "services/storage_service.h"
#include "services/token_refresher.h"
#include "services/update_service.h"
#include "services/websocket_service.h"
#include "services/windows_notification_service.h"

#include <QCoreApplication>
#include <QPromise>

namespace selvarin {

using namespace std::chrono_literals;

AppGraph::AppGraph(PreferencesStore& prefs, MainWindow& window, QUrl serviceOrigin, Folders folders,
                   QObject* parent)
    : QObject(parent), _prefs(prefs), _window(window), _origin(std::move(serviceOrigin)),
      _folders(std::move(folders)) {}

AppGraph::~AppGraph() {
    // The socket goes first: its callbacks reach the state objects.
    if (_webSocket)
        _webSocket->disconnect();
}

void AppGraph::buildDesktop() {
    _toasts = std::make_unique<DbusToastNotifier>();
    _soundPlayer = std::make_unique<QtAudioPlayer>();
    _ringtonePlayer = std::make_unique<QtAudioPlayer>();
    _tray = std::make_unique<QtSystemTray>();
    // The badge and window control get a callable rather than a pointer, so each use asks _window
    // for its current QWindow.
    auto quickWindow = [this] { return static_cast<QWindow*>(_window.window()); };
    _badge = std::make_unique<UnityTaskbarBadge>(quickWindow);
    _windowControl = std::make_unique<QtWindowControl>(quickWindow);
    WindowsNotificationService::Platform platform{_toasts.get(),         _soundPlayer.get(),
                                                  _ringtonePlayer.get(), _tray.get(),
                                                  _badge.get(),          _windowControl.get()};
    // The six platform pieces go in as raw pointers. They are members declared before _desktop, so
    // they are destroyed after it and outlive the service. The exit callback ends the event loop
    // with the given code.
    _desktop = std::make_unique<WindowsNotificationService>(
        platform,
        WindowsNotificationService::Paths{_folders.temp, _folders.soundFile, _folders.trayIcon},
        _clock, _random, [](int code) { QCoreApplication::exit(code); });
    _desktop->init();
}

QFuture<void> AppGraph::start() {
    // 1. The desktop notification service.
    buildDesktop();

    // 2. The services, in order.
    _protector = std::make_unique<KeychainSecretProtector>();
    _storage = std::make_unique<StorageService>(_prefs, *_protector);
    // QPromise is move-only, so it is shared with the continuation. The caller's future is taken
    // before the continuation is attached, and it stays unfinished until the whole block below has
    // run.
    auto ready = std::make_shared<QPromise<void>>();
    ready->start();
    QFuture<void> out = ready->future();
    // With this as the context, the continuation runs in this object's thread. It is dropped if
    // the graph is destroyed before storage finishes loading.
    _storage->init().then(this, [this, ready] {
        _outbox = std::make_unique<OutboxService>(_prefs);
        _outbox->init();
        _refresher = std::make_unique<TokenRefresher>(*_storage, _clock);
        _api = std::make_unique<ApiService>(*_storage, *_refresher, _clock);
        _idle = std::make_unique<LinuxIdleProbe>();
        _connectivity = std::make_unique<QtConnectivityMonitor>();
        // The refresh callback reads _refresher when it is called. _refresher is set a few lines
        // above, so it is never null by the time the socket asks for a token.
        _webSocket = std::make_unique<WebSocketService>(
            *_storage, _origin, _clock, _random, *_idle, *_connectivity,
            [this] { return _refresher->refreshAccessToken(); });
        _authService = std::make_unique<AuthService>(*_api, *_storage, _clock);
        _chatService = std::make_unique<ChatService>(*_api);
        _notificationApi = std::make_unique<NotificationApiService>(*_api);

        // 3. The callbacks. Both session-expired handlers are provisional until
        // the root view installs its own.
        _api->onSessionExpired = [this] { _webSocket->disconnect(); };
        // Unlike the REST handler, this one also clears stored credentials before dropping the
        // socket.
        _webSocket->onSessionExpired = [this] {
            _storage->clear();
            _webSocket->disconnect();
        };
        _desktop->onBeforeQuit = [this] {
            _webSocket->disconnect();
            // Give the close frame a moment to leave before the process ends.
            auto done = std::make_shared<QPromise<void>>();
            done->start();
            // The Timer is shared with its own callback, so it stays alive until it fires. The
            // callback finishes the promise first and then resets the timer. The quit path
            // therefore waits 250 ms after disconnect.
            auto timer = std::make_shared<Timer>();
            *timer = _clock.singleShot(250ms, [done, timer] {
                done->finish();
                timer->reset();
            });
            return done->future();
        };

        // 4. Updates, checked at once.
        _launcher =
            std::make_unique<SignedInstallerLauncher>(QString::fromLatin1(build::kUpdatePublicKey));
        _updateService = std::make_unique<UpdateService>(*_api, *_launcher, _clock, _folders.temp);
        _updateProvider = std::make_unique<UpdateProvider>(
            *_updateService, _clock, [](int code) { QCoreApplication::exit(code); });
        // The check runs right away, before the views exist; its exit callback can end the
        // process.
        _updateProvider->checkOnStart();

        // 5. What the views reach: presence is made at once.
        _presence = std::make_unique<PresenceProvider>(*_webSocket);
        // Finished only after presence exists, which is what isStarted() tests. Anyone continuing
        // on the future can therefore reach every object made here.
        ready->finish();
    });
    return out;
}

AuthProvider& AppGraph::authProvider() {
    if (!_authProvider) {
        _authProvider =
            std::make_unique<AuthProvider>(*_authService, *_storage, *_webSocket, *_refresher);
        // Auto-login is tried once, when the provider is first made; later calls only return it.
        _authProvider->tryAutoLogin();
    }
    return *_authProvider;
}

NotificationProvider& AppGraph::notifications() {
    if (!_notificationProvider)
        _notificationProvider = std::make_unique<NotificationProvider>(*_notificationApi);
    return *_notificationProvider;
}

CallProvider& AppGraph::calls() {
    if (!_callProvider)
        // No media engine is built in yet: calls run their signalling audio-less.
        _callProvider = std::make_unique<CallProvider>(*_chatService, *_webSocket, *_desktop,
                                                       UnavailableMediaRoom::factory(), _clock);
    return *_callProvider;
}

ChatProvider& AppGraph::chats() {
    if (!_chatProvider) {
        // A missing stored user id becomes 0, the value the follow hook treats as signed out.
        _chatProvider = std::make_unique<ChatProvider>(*_chatService, *_webSocket, *_presence,
                                                       *_outbox, *_storage, *_desktop, _clock,
                                                       _random, _storage->userId().value_or(0));
        followSignedInUser();
    }
    return *_chatProvider;
}

GroupProvider& AppGraph::groups() {
    if (!_groupProvider) {
        _groupProvider =
            std::make_unique<GroupProvider>(*_chatService, *_webSocket, *_presence, *_outbox,
                                            _clock, _random, _storage->userId().value_or(0));
        followSignedInUser();
    }
    return *_groupProvider;
}

void AppGraph::followSignedInUser() {
    // Both chats() and groups() call this. The flag makes sure only the first call connects, so
    // each auth change runs the handler once. Calling authProvider() below may itself create the
    // provider and start auto-login.
    if (_followingUser)
        return;
    _followingUser = true;
    // Both states hold the signed-in user's id: a sign-in of another user
    // starts them clean, a sign-out clears them.
    AuthProvider& auth = authProvider();
    connect(&auth, &AuthProvider::changed, this, [this, &auth] {
        // A sign-out, or a sign-in without an id, yields 0.
        const qint64 id = auth.isLoggedIn() ? auth.currentUserId().value_or(0) : 0;
        const auto follow = [id](auto* state) {
            // A state not made yet is skipped; when it is made, it takes the stored id instead.
            if (!state)
                return;
            // For example, signing in as 7 sets 7 on each state. Signing out clears a state that
            // holds 42, but leaves a state already at 0 untouched.
            if (id != 0)
                state->setCurrentUserId(id);
            else if (state->currentUserId() != 0)
                state->clearSession();
        };
        follow(_chatProvider.get());
        follow(_groupProvider.get());
    });
}

void AppGraph::handleSessionExpired() {
    // Stored credentials are cleared before the forced logout, so the auth provider's change
    // handlers already see an empty store. The signal follows last.
    _storage->clear();
    authProvider().forceLogout();
    emit sessionEnded();
}

} // namespace selvarin
