#pragma once

#include "core/clock.h"
#include "services/frame_dispatcher.h"
#include "services/realtime_link.h"
#include "services/refresh_result.h"

#include <QFuture>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWebSocket;

namespace selvarin {

class ConnectivityMonitor;
class IdleProbe;
class Random;
class StorageService;

// The one long-lived socket to the chat service. The link counts as up at the
// first inbound frame on a socket (not at the handshake); it is kept alive by
// pings that carry the idle flag, watched for silence, and re-established with
// a jittered backoff after a failure, after the network comes back and when a
// silent link is detected. Before a reconnect the access token's lifetime is
// checked; an expired session stops reconnecting until the next connect().
// Inbound frames are dispatched by their "type" to registered callbacks.
// Nothing here ever throws to its callers.
class WebSocketService final : public QObject, public RealtimeLink {
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY connectionChanged)
public:
    using Listener = FrameDispatcher::Listener;
    using ListenerId = FrameDispatcher::ListenerId;
    using Refresher = std::function<QFuture<RefreshResult>()>;

    // Largest inbound message accepted. The biggest legitimate frames (a
    // group with its members, a long message with its reply preview) stay far
    // below it; anything larger is refused by the socket before it is
    // buffered, which ends that socket and goes through the usual reconnect.
    static constexpr quint64 kMaxIncomingMessageBytes = 4 * 1024 * 1024;

    WebSocketService(StorageService& storage, QUrl origin, Clock& clock, Random& random,
                     IdleProbe& idleProbe, ConnectivityMonitor& connectivity, Refresher refresh,
                     QObject* parent = nullptr);
    ~WebSocketService() override;

    // The socket address for a service origin: wss for https, ws only for a
    // plain-http origin on this machine, path /ws/chat/, the token as a query
    // value. It carries the token, so it is never logged.
    static QUrl socketUrl(const QUrl& origin, const QString& token);

    // Start (or keep) the link for the signed-in user; nothing without a token.
    void connect() override;
    // Stop everything; no reconnect until the next connect().
    void disconnect() override;
    // Drop the current socket and open a new one now.
    void forceReconnect(bool resetBackoff = true);
    // The main window gained focus: ping a live link, restore a dead one.
    void onAppForeground();

    bool isConnected() const { return _isConnected; }

    // Called when a reconnect finds the session expired.
    std::function<void()> onSessionExpired;

    // Registers a callback for one event type ("*" receives every dispatched
    // frame). Callbacks run in registration order; one registered twice runs
    // twice. The id unregisters it.
    ListenerId on(const QString& type, Listener callback);
    void off(ListenerId id);

    // Writes one frame (JSON text) to the socket while the link is up;
    // otherwise drops it. Nothing is queued.
    void send(const QString& frame);

    void sendMessage(const QString& content, qint64 receiverId, const QString& tempId,
                     std::optional<qint64> replyToId = std::nullopt);
    void sendGroupMessage(const QString& content, qint64 groupId, const QString& tempId,
                          std::optional<qint64> replyToId = std::nullopt);
    void sendTyping(qint64 receiverId, bool isTyping);
    void sendGroupTyping(qint64 groupId, bool isTyping);
    void editMessage(qint64 messageId, const QString& content);
    void editGroupMessage(qint64 messageId, const QString& content);
    void deleteMessage(qint64 messageId, const QString& mode);
    void deleteGroupMessage(qint64 messageId);
    void reactMessage(qint64 messageId, const QString& emoji, bool isGroup = false);
    void openedConversation(qint64 otherUserId);
    void callRing(qint64 calleeId, const QString& roomName, qint64 callId);
    void callAccept(qint64 callerId, const QString& roomName, qint64 callId);
    void callReject(qint64 callerId, qint64 callId);
    void callEnd(qint64 otherId, qint64 callId, const QString& roomName);

signals:
    // true when the first frame arrives on a new socket; false on a socket
    // error or close (unless a forced reconnect is in flight) and on disconnect.
    void connectionChanged(bool up);

private:
    struct SocketDeleter {
        void operator()(QWebSocket* socket) const;
    };

    void _doConnect(const QString& token);
    void _onFrame(quint64 serial, const QString* text);
    void _onError(quint64 serial);
    void _onDone(quint64 serial);
    void _markDown();
    void _detachOldChannel();
    void _scheduleReconnect();
    void _onReconnectTimer();
    void _reconnectAfterTokenCheck();
    std::optional<qint64> _accessTokenTtlSeconds() const;
    bool _attemptInFlight() const;
    void _startPing();
    void _stopPing();
    void _sendPing();
    void _startWatchdog();
    void _stopWatchdog();
    void _startIdleMonitor();
    void _stopIdleMonitor();
    void _startConnectivityWatch();
    void _onConnectivity(const QStringList& kinds);
    std::optional<QString> _token() const;
    QString _scrub(QString text) const;

    StorageService& _storage;
    const QUrl _origin;
    Clock& _clock;
    Random& _random;
    IdleProbe& _idleProbe;
    ConnectivityMonitor& _connectivity;
    Refresher _refresh;
    const int _instanceId;

    std::unique_ptr<QWebSocket, SocketDeleter> _channel;
    // Each socket gets a new serial; handlers and timeouts of an older socket
    // compare theirs with this one and do nothing when it moved on.
    quint64 _channelSerial = 0;
    quint64 _nextSerial = 0;
    std::vector<QMetaObject::Connection> _subscription;
    Timer _reconnectTimer;
    Timer _pingTimer;
    Timer _idleTimer;
    Timer _watchdogTimer;
    std::vector<Timer> _handshakeTimers;
    std::optional<qint64> _lastInboundAt;
    std::optional<qint64> _connectStartedAt;
    QMetaObject::Connection _connectivitySub;
    bool _isConnected = false;
    bool _shouldReconnect = false;
    qint64 _reconnectAttempts = 0;
    bool _isOnline = true;
    bool _isIdle = false;
    bool _forcedReconnectInFlight = false;
    FrameDispatcher _listeners;
};

} // namespace selvarin
