/*
 * Builds and owns one profile's service graph for a command-line run. start() must finish before
 * anything else is used: it creates the profile folder, loads preferences and wires storage, token
 * refresher, REST client and socket together. The state objects are made later by their accessors.
 * A refused session from the REST client or the socket goes through endSession, which clears
 * storage once and emits sessionEnded; connectSocket listens for that signal to give up early.
 */
#include "cli/cli_session.h"

#include "cli/no_window_focus.h"
#include "platform/linux/keychain_secret_protector.h"
#include "platform/linux/linux_idle_probe.h"
#include "platform/linux/qt_connectivity_monitor.h"
#include "platform/unavailable_media_room.h"
#include "providers/auth_provider.h"
#include "providers/call_provider.h"
#include "providers/chat_provider.h"
#include "providers/group_provider.h"
#include "providers/presence_provider.h"
#include "services/api_service.h"
#include "services/auth_service.h"
#include "services/chat_service.h"
#include "services/outbox_service.h"
#include "services/preferences_store.h"
#include "services/storage_service.h"
#include "services/token_refresher.h"
#include "services/websocket_service.h"
#include "services/windows_notification_service.h"

#include <QDir>
#include <QFileInfo>
#include <QPromise>
#include <stdexcept>

namespace selvarin::cli {

using namespace std::chrono_literals;

CliSession::CliSession(QString preferencesPath, QUrl serviceOrigin, QObject* parent)
    : QObject(parent), _preferencesPath(std::move(preferencesPath)),
      _origin(std::move(serviceOrigin)) {}

CliSession::~CliSession() {
    // The socket goes first: its callbacks reach the state objects.
    if (_webSocket)
        _webSocket->disconnect();
}

QFuture<void> CliSession::start() {
    // The profile folder is the folder of the preferences file; mkpath also succeeds when it
    // already exists, so only a real failure ends start with an exceptional future.
    const QString folder = QFileInfo(_preferencesPath).absolutePath();
    if (!QDir().mkpath(folder))
        return QtFuture::makeExceptionalFuture(std::make_exception_ptr(
            std::runtime_error("cannot create the profile folder " + folder.toStdString())));
    // Order matters: each service is given references to the ones made before it, so none can be
    // made earlier than what it takes.
    _prefs = std::make_unique<PreferencesStore>(_preferencesPath);
    _prefs->load();
    _protector = std::make_unique<KeychainSecretProtector>();
    _storage = std::make_unique<StorageService>(*_prefs, *_protector);
    _outbox = std::make_unique<OutboxService>(*_prefs);
    _outbox->init();
    _refresher = std::make_unique<TokenRefresher>(*_storage, _clock);
    _api = std::make_unique<ApiService>(*_storage, *_refresher, _clock);
    _idle = std::make_unique<LinuxIdleProbe>();
    _connectivity = std::make_unique<QtConnectivityMonitor>();
    // The socket asks the shared refresher for a new access token, so the socket and the REST
    // client renew through one object.
    _webSocket = std::make_unique<WebSocketService>(
        *_storage, _origin, _clock, _random, *_idle, *_connectivity,
        [this] { return _refresher->refreshAccessToken(); });
    _authService = std::make_unique<AuthService>(*_api, *_storage, _clock);
    _chat = std::make_unique<ChatService>(*_api);
    // No toasts, sounds, tray or window: the call state only stops a ringtone
    // that never started.
    _desktop = std::make_unique<WindowsNotificationService>(WindowsNotificationService::Platform{},
                                                            WindowsNotificationService::Paths{},
                                                            _clock, _random, [](int) {});

    // Both callbacks capture this, so they must not outlive the session that owns the services
    // holding them.
    _api->onSessionExpired = [this] { endSession(); };
    _webSocket->onSessionExpired = [this] { endSession(); };
    // The returned future is the storage's own init, so callers wait until the protected session
    // has loaded.
    return _storage->init();
}

void CliSession::endSession() {
    // Guarded so that a second refusal, for example from the socket after the REST client, neither
    // clears storage again nor emits sessionEnded twice.
    if (_sessionExpired)
        return;
    _sessionExpired = true;
    _storage->clear();
    _webSocket->disconnect();
    emit sessionEnded();
}

bool CliSession::canProtectSecrets() const {
    return _protector && _protector->isReady();
}

bool CliSession::isSignedIn() const {
    return _storage && _storage->isLoggedIn();
}

AuthProvider& CliSession::auth() {
    if (!_authProvider)
        _authProvider =
            std::make_unique<AuthProvider>(*_authService, *_storage, *_webSocket, *_refresher);
    return *_authProvider;
}

CallProvider& CliSession::calls() {
    if (!_callProvider)
        // No media engine is built in: calls run their signalling audio-less,
        // as in the program.
        _callProvider = std::make_unique<CallProvider>(*_chat, *_webSocket, *_desktop,
                                                       UnavailableMediaRoom::factory(), _clock);
    return *_callProvider;
}

void CliSession::prepareConversations() {
    // Runs once: _presence also marks that the owner, focus and presence shared by both
    // conversation states are set.
    if (_presence)
        return;
    // Before either state exists: a queue left by another user of this
    // profile is dropped rather than sent under this user's name.
    _outbox->setOwner(_storage->userId().value_or(0));
    _focus = std::make_unique<NoWindowFocus>();
    _presence = std::make_unique<PresenceProvider>(*_webSocket);
}

ChatProvider& CliSession::chats() {
    if (!_chatProvider) {
        prepareConversations();
        // Chats and groups share the same presence object, focus object and outbox, whichever of
        // them is made first.
        _chatProvider = std::make_unique<ChatProvider>(*_chat, *_webSocket, *_presence, *_outbox,
                                                       *_storage, *_focus, _clock, _random,
                                                       _storage->userId().value_or(0));
    }
    return *_chatProvider;
}

GroupProvider& CliSession::groups() {
    if (!_groupProvider) {
        prepareConversations();
        _groupProvider =
            std::make_unique<GroupProvider>(*_chat, *_webSocket, *_presence, *_outbox, _clock,
                                            _random, _storage->userId().value_or(0));
    }
    return *_groupProvider;
}

QFuture<bool> CliSession::connectSocket(Millis timeout) {
    // The promise and the wait state are shared pointers, so every callback keeps them alive after
    // this method has returned.
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> out = promise->future();
    // Shared by the three ways this can end; whichever comes first settles it.
    struct Wait {
        Timer timer;
        QMetaObject::Connection up;
        QMetaObject::Connection ended;
    };
    auto wait = std::make_shared<Wait>();
    auto settle = [promise, wait](bool result) {
        // Whichever of socket up, session ended or timeout comes first settles the future; later
        // arrivals find it finished and return. Settling drops both connections and the timer so
        // nothing else fires.
        if (promise->future().isFinished())
            return;
        QObject::disconnect(wait->up);
        QObject::disconnect(wait->ended);
        wait->timer.reset();
        promise->addResult(result);
        promise->finish();
    };
    // Already connected: the future is finished before it is returned, and no connect is issued.
    if (_webSocket->isConnected()) {
        settle(true);
        return out;
    }
    wait->up =
        connect(_webSocket.get(), &WebSocketService::connectionChanged, this, [settle](bool up) {
            // A drop (false) is ignored; only coming up settles.
            if (up)
                settle(true);
        });
    wait->ended = connect(this, &CliSession::sessionEnded, this, [settle] { settle(false); });
    wait->timer = _clock.singleShot(timeout, [settle] { settle(false); });
    // The connect starts only after all three listeners are in place, so an early first frame or
    // refusal is not missed.
    _webSocket->connect();
    return out;
}

QFuture<void> CliSession::shutdown() {
    if (_webSocket)
        _webSocket->disconnect();
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QFuture<void> out = done->future();
    // As the program does before it quits: the close frame, and a call end
    // sent just before it, need a turn of the event loop to leave.
    auto timer = std::make_shared<Timer>();
    *timer = _clock.singleShot(250ms, [done, timer] {
        // The timer holds itself through the shared pointer; resetting it here breaks that cycle
        // once the delay has passed.
        done->finish();
        timer->reset();
    });
    return out;
}

} // namespace selvarin::cli
