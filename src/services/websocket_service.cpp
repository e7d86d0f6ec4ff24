/*
 * Keeps one chat socket to the service at a time, treats the link as up only once the first
 * inbound frame arrives, and reconnects with backoff until disconnect or an expired session stops
 * it. Each socket gets a serial stored in _channelSerial; every signal handler carries its serial
 * and ignores reports once _detachOldChannel or a newer attempt has replaced it. Periodic timers
 * send pings, watch for silence and sample idleness, a connectivity subscription forces a
 * reconnect when the network returns, and inbound text frames go to the listeners registered with
 * on. The typed send operations build frames with frames:: and are dropped while the link is down.
 */
#include "services/websocket_service.h"

#include "core/json.h"
#include "core/log.h"
#include "core/random.h"
#include "platform/connectivity_monitor.h"
#include "platform/idle_probe.h"
#include "services/socket_frames.h"
#include "services/storage_service.h"

#include <QHostAddress>
#include <QWebSocket>
#include <atomic>
#include <cmath>
#include <exception>

namespace selvarin {

namespace {

constexpr Millis kPingInterval{15000};
constexpr Millis kHandshakeTimeout{15000};
constexpr Millis kWatchdogInterval{10000};
// More than three ping intervals without any inbound frame.
constexpr qint64 kWatchdogSilenceMs = 55000;
constexpr Millis kIdleSampleInterval{5000};
// An attempt younger than this is left to finish (or to its handshake timeout).
constexpr qint64 kAttemptGraceMs = 6000;
// Below this remaining lifetime the token is refreshed before reconnecting.
constexpr qint64 kMinTokenTtlSeconds = 60;

// Shared by all instances, the first getting 1; used only in log lines.
int nextInstanceId() {
    static std::atomic<int> counter{0};
    return ++counter;
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QString describe(const std::exception_ptr& error) {
    try {
        // Rethrown only to reach the message; anything not derived from std::exception gets a
        // fixed text.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

void WebSocketService::SocketDeleter::operator()(QWebSocket* socket) const {
    // Sockets may be dropped from inside their own signal handlers.
    socket->deleteLater();
}

WebSocketService::WebSocketService(StorageService& storage, QUrl origin, Clock& clock,
                                   Random& random, IdleProbe& idleProbe,
                                   ConnectivityMonitor& connectivity, Refresher refresh,
                                   QObject* parent)
    : QObject(parent), _storage(storage), _origin(std::move(origin)), _clock(clock),
      _random(random), _idleProbe(idleProbe), _connectivity(connectivity),
      _refresh(std::move(refresh)), _instanceId(nextInstanceId()) {}

WebSocketService::~WebSocketService() {
    // Cleared first so that nothing done while detaching can schedule another attempt.
    _shouldReconnect = false;
    QObject::disconnect(_connectivitySub);
    _detachOldChannel();
}

QUrl WebSocketService::socketUrl(const QUrl& origin, const QString& token) {
    // A token must never cross the network in the clear: plain ws is only
    // used for a plain-http service on this very machine (development, tests).
    const bool plain = origin.scheme() == u"http" && isLoopbackHost(origin.host());
    QUrl url;
    url.setScheme(plain ? QStringLiteral("ws") : QStringLiteral("wss"));
    url.setHost(origin.host());
    url.setPort(origin.port());
    url.setPath(QStringLiteral("/ws/chat/"));
    // The token is percent-encoded, so characters such as & or = cannot break the query.
    url.setQuery(QStringLiteral("token=") + QString::fromLatin1(QUrl::toPercentEncoding(token)),
                 QUrl::StrictMode);
    return url;
}

std::optional<QString> WebSocketService::_token() const {
    const auto token = _storage.accessToken();
    // An empty stored token counts as no token.
    if (!token || token->isEmpty())
        return std::nullopt;
    return token;
}

QString WebSocketService::_scrub(QString text) const {
    // Socket error texts are library-made; make sure none can echo the token.
    if (const auto token = _storage.accessToken(); token && !token->isEmpty())
        text.replace(*token, QStringLiteral("***"));
    return text;
}

// True while an unconnected socket has existed for less than 6 s; callers leave such an attempt
// alone rather than replace it.
bool WebSocketService::_attemptInFlight() const {
    return !_isConnected && _channel && _connectStartedAt &&
           _clock.nowMs() - *_connectStartedAt < kAttemptGraceMs;
}

// --- connection control -----------------------------------------------------

void WebSocketService::connect() {
    const auto token = _token();
    // Without a token nothing changes, not even the wish to reconnect.
    if (!token)
        return;
    _shouldReconnect = true;
    _reconnectAttempts = 0;
    _reconnectTimer.reset();
    _startConnectivityWatch();
    _startIdleMonitor();
    // An unconnected attempt at least 6 s old, or one with no start time, is abandoned and
    // replaced.
    const bool stale = !_isConnected && (!_connectStartedAt ||
                                         _clock.nowMs() - *_connectStartedAt >= kAttemptGraceMs);
    if (!_channel || stale)
        _doConnect(*token);
    else
        qCInfo(lcWs).noquote() << "WS connect skipped — already connected/connecting";
}

void WebSocketService::disconnect() {
    _shouldReconnect = false;
    _reconnectTimer.reset();
    // Dropped here as well, so network changes no longer force a reconnect.
    QObject::disconnect(_connectivitySub);
    _connectivitySub = {};
    _stopPing();
    _stopIdleMonitor();
    _detachOldChannel();
    // No forced reconnect is in flight any more; left set, it would hide the
    // failures of the next session's first socket.
    _forcedReconnectInFlight = false;
    _isConnected = false;
    // Emitted even when the link was already down.
    emit connectionChanged(false);
}

void WebSocketService::forceReconnect(bool resetBackoff) {
    if (_attemptInFlight()) {
        qCInfo(lcWs).noquote() << "WS forceReconnect skipped — connect already in flight";
        return;
    }
    _reconnectTimer.reset();
    if (resetBackoff)
        _reconnectAttempts = 0;
    _shouldReconnect = true;
    // While set, error and close reports are ignored, so a failing forced attempt is left to its
    // handshake timeout; the flag clears on the first inbound frame.
    _forcedReconnectInFlight = true;
    // Marked down without emitting connectionChanged.
    _isConnected = false;
    if (const auto token = _token())
        _doConnect(*token);
    else
        _forcedReconnectInFlight = false;
}

void WebSocketService::onAppForeground() {
    if (!_shouldReconnect)
        return;
    // A ping to a live link draws an answer, which refreshes the watchdog's timestamp.
    if (_isConnected)
        _sendPing();
    else
        forceReconnect(false);
}

void WebSocketService::_doConnect(const QString& token) {
    // Any previous socket is cut off before its serial is replaced.
    _detachOldChannel();
    try {
        const QUrl url = socketUrl(_origin, token);
        qCInfo(lcWs).noquote() << "WS OPEN  instance=" + QString::number(_instanceId);
        _connectStartedAt = _clock.nowMs();

        // Serials start at 1, so 0 in _channelSerial never matches a live socket.
        const quint64 serial = ++_nextSerial;
        _channelSerial = serial;
        _channel.reset(new QWebSocket());
        QWebSocket* ch = _channel.get();
        // The same byte cap applies to a whole message and to each frame.
        ch->setMaxAllowedIncomingMessageSize(kMaxIncomingMessageBytes);
        ch->setMaxAllowedIncomingFrameSize(kMaxIncomingMessageBytes);

        // The opening ping goes out as soon as the socket can carry it; the
        // service answers it, and that answer is what brings the link up.
        const QString openingPing = frames::ping(_clock.nowMs(), _isIdle);
        // The ping text is built now, so its timestamp and idle flag are those of the moment the
        // attempt started.
        _subscription.push_back(
            QObject::connect(ch, &QWebSocket::connected, this, [this, serial, ch, openingPing] {
                if (serial == _channelSerial)
                    ch->sendTextMessage(openingPing);
            }));
        _subscription.push_back(
            QObject::connect(ch, &QWebSocket::textMessageReceived, this,
                             [this, serial](const QString& text) { _onFrame(serial, &text); }));
        // A binary frame still counts as inbound and can bring the link up, but it is not
        // dispatched.
        _subscription.push_back(
            QObject::connect(ch, &QWebSocket::binaryMessageReceived, this,
                             [this, serial](const QByteArray&) { _onFrame(serial, nullptr); }));
        _subscription.push_back(QObject::connect(
            ch, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            [this, serial](QAbstractSocket::SocketError) { _onError(serial); }));
        _subscription.push_back(QObject::connect(ch, &QWebSocket::disconnected, this,
                                                 [this, serial] { _onDone(serial); }));

        // Deliberately never cancelled: its own checks make it harmless once
        // a later attempt replaced this socket or the link came up.
        std::erase_if(_handshakeTimers, [](const Timer& t) { return !t || !t->isActive(); });
        // Fires once after 15 s; with no inbound frame by then it drops the socket and schedules a
        // new attempt.
        _handshakeTimers.push_back(_clock.singleShot(kHandshakeTimeout, [this, serial] {
            if (serial != _channelSerial || _isConnected)
                return;
            qCInfo(lcWs).noquote() << "WS handshake timeout — no inbound frame in 15s";
            _detachOldChannel();
            _scheduleReconnect();
        }));

        // Both run from the start: pings are no-ops until the link is up, and the watchdog only
        // acts on a connected link.
        _startPing();
        _startWatchdog();
        // Opened last: a failure reported at once then finds everything set up.
        ch->open(url);
    } catch (...) {
        // Any exception during setup is logged with the token scrubbed and falls back to the
        // backoff schedule.
        qCWarning(lcWs).noquote() << "WS connect error: " +
                                         _scrub(describe(std::current_exception()));
        _forcedReconnectInFlight = false;
        _scheduleReconnect();
    }
}

void WebSocketService::_detachOldChannel() {
    // Cleared first, so that anything the old socket still reports is ignored.
    auto channel = std::move(_channel);
    auto subscription = std::move(_subscription);
    _subscription.clear();
    // Zero matches no serial, so callbacks already queued for the old socket return early.
    _channelSerial = 0;
    _stopPing();
    _stopWatchdog();
    // Disconnected before close, so the close itself cannot reach _onDone and schedule a
    // reconnect.
    for (const auto& c : subscription)
        QObject::disconnect(c);
    // The socket's deletion is deferred by SocketDeleter when the local owner goes out of scope.
    if (channel)
        channel->close();
}

// --- inbound ----------------------------------------------------------------

void WebSocketService::_onFrame(quint64 serial, const QString* text) {
    if (serial != _channelSerial)
        return;
    // Any frame, pong answers included, feeds the watchdog.
    _lastInboundAt = _clock.nowMs();
    // The first frame of a socket is what brings the link up; an immediate ping reports the
    // current idle state.
    if (!_isConnected) {
        _isConnected = true;
        _forcedReconnectInFlight = false;
        emit connectionChanged(true);
        _sendPing();
    }
    // Every inbound frame resets the backoff, so the next failure retries after about a second.
    _reconnectAttempts = 0;
    if (text)
        _listeners.dispatch(*text);
    else
        qCWarning(lcWs).noquote() << "WS parse error: binary frame";
}

void WebSocketService::_onError(quint64 serial) {
    // Reports from a replaced socket, or during a forced reconnect, are ignored.
    if (serial != _channelSerial || _forcedReconnectInFlight)
        return;
    qCWarning(lcWs).noquote() << "WS error: " + _scrub(_channel->errorString());
    _markDown();
}

void WebSocketService::_onDone(quint64 serial) {
    if (serial != _channelSerial || _forcedReconnectInFlight)
        return;
    qCInfo(lcWs).noquote() << QStringLiteral("WS DONE  instance=%1  code=%2 reason=\"%3\"")
                                  .arg(_instanceId)
                                  .arg(int(_channel->closeCode()))
                                  .arg(_scrub(_channel->closeReason()));
    _markDown();
}

void WebSocketService::_markDown() {
    // The failed socket stays attached until the next attempt replaces it.
    _isConnected = false;
    emit connectionChanged(false);
    _stopPing();
    _stopWatchdog();
    // _scheduleReconnect drops any pending timer, so an error followed by a close leaves one
    // reconnect pending, though each raises the attempt count.
    _scheduleReconnect();
}

// --- reconnect --------------------------------------------------------------

void WebSocketService::_scheduleReconnect() {
    if (!_shouldReconnect)
        return;
    _reconnectTimer.reset();
    // Seconds: attempts 0 to 4 give 1, 2, 4, 8 and 16, then 30 from the sixth try on; e.g. with 2
    // earlier attempts and a random part of 3 the wait is 4 + 3 = 7 s.
    const qint64 base = _reconnectAttempts >= 5 ? 30 : (qint64(1) << _reconnectAttempts);
    const qint64 delay = base + _random.nextInt(5);
    ++_reconnectAttempts;
    qCInfo(lcWs).noquote()
        << QStringLiteral("WS reconnect in %1s (attempt %2)").arg(delay).arg(_reconnectAttempts);
    _reconnectTimer = _clock.singleShot(Millis(delay * 1000), [this] { _onReconnectTimer(); });
}

void WebSocketService::_onReconnectTimer() {
    if (!_shouldReconnect)
        return;
    // A token that is not a readable JWT has no known lifetime and is refreshed whenever a
    // refresher exists.
    const auto ttl = _accessTokenTtlSeconds();
    if ((ttl && *ttl >= kMinTokenTtlSeconds) || !_refresh) {
        _reconnectAfterTokenCheck();
        return;
    }
    QFuture<RefreshResult> refresh;
    try {
        // The refresher may throw before returning a future; that case is handled like a transient
        // failure.
        refresh = _refresh();
    } catch (...) {
        // A refresher that cannot even start is a transient failure.
        _reconnectAfterTokenCheck();
        return;
    }
    // With this as context the continuations run on the object's thread and are dropped if it is
    // destroyed first.
    refresh
        .then(this,
              [this](RefreshResult result) {
                  // Only expired stops reconnecting; ok and networkError both go on to reconnect.
                  if (result == RefreshResult::expired) {
                      qCInfo(lcWs).noquote() << "WS session expired — reconnecting stopped";
                      _shouldReconnect = false;
                      if (onSessionExpired)
                          onSessionExpired();
                      return;
                  }
                  _reconnectAfterTokenCheck();
              })
        .onFailed(this, [this] { _reconnectAfterTokenCheck(); });
}

void WebSocketService::_reconnectAfterTokenCheck() {
    // Re-checked here: the refresh may have taken a while.
    if (!_shouldReconnect || _isConnected || _attemptInFlight())
        return;
    // Still no token: try again later on the backoff schedule rather than connect without one.
    if (const auto token = _token())
        _doConnect(*token);
    else
        _scheduleReconnect();
}

std::optional<qint64> WebSocketService::_accessTokenTtlSeconds() const {
    const auto token = _token();
    if (!token)
        return std::nullopt;
    // A JWT has three dot-separated parts; the middle one holds the claims as Base64url JSON.
    const QStringList parts = token->split(u'.');
    if (parts.size() != 3)
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(
        parts[1].toLatin1(),
        QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const auto payload = json::parseObject(*decoded);
    if (!payload)
        return std::nullopt;
    const QJsonValue exp = payload->value(QStringLiteral("exp"));
    if (!json::isInteger(exp))
        return std::nullopt;
    // e.g. exp 1000 and a clock of 940500 ms give 1000 - 940 = 60 s, just enough to skip the
    // refresh.
    const qint64 nowSeconds = qint64(std::floor(double(_clock.nowMs()) / 1000.0));
    return qint64(exp.toDouble()) - nowSeconds;
}

// --- ping, watchdog, idle, connectivity ---------------------------------------

void WebSocketService::_startPing() {
    // Replacing the handle restarts the period; _stopPing resets it to stop the timer.
    _pingTimer = _clock.periodic(kPingInterval, [this] { _sendPing(); });
}

void WebSocketService::_stopPing() {
    _pingTimer.reset();
}

void WebSocketService::_sendPing() {
    // A silent no-op while the link is down.
    if (_isConnected && _channel)
        send(frames::ping(_clock.nowMs(), _isIdle));
}

void WebSocketService::_startWatchdog() {
    // Restarts the silence count at setup, so a new attempt is not judged by the previous socket's
    // last frame.
    _lastInboundAt = _clock.nowMs();
    // Checked every 10 s, so a silent link is noticed between 55 and 65 s after its last frame.
    _watchdogTimer = _clock.periodic(kWatchdogInterval, [this] {
        if (_isConnected && _lastInboundAt &&
            _clock.nowMs() - *_lastInboundAt > kWatchdogSilenceMs) {
            qCInfo(lcWs).noquote() << "WS watchdog: no inbound frame for 55s → forcing reconnect";
            forceReconnect();
        }
    });
}

void WebSocketService::_stopWatchdog() {
    _watchdogTimer.reset();
}

void WebSocketService::_startIdleMonitor() {
    _idleTimer = _clock.periodic(kIdleSampleInterval, [this] {
        // A ping goes out only when the idle state flips, not on every sample.
        const bool idle = isIdleDuration(_idleProbe.idleMilliseconds());
        if (idle == _isIdle)
            return;
        _isIdle = idle;
        _sendPing();
    });
}

void WebSocketService::_stopIdleMonitor() {
    _idleTimer.reset();
    // A stopped monitor reports active, so the next session starts not idle.
    _isIdle = false;
}

void WebSocketService::_startConnectivityWatch() {
    // Only one subscription at a time, however often connect is called.
    if (_connectivitySub)
        return;
    _connectivitySub =
        QObject::connect(&_connectivity, &ConnectivityMonitor::connectivityChanged, this,
                         [this](const QStringList& kinds) { _onConnectivity(kinds); });
}

void WebSocketService::_onConnectivity(const QStringList& kinds) {
    const bool wasOnline = _isOnline;
    _isOnline = ConnectivityMonitor::isOnline(kinds);
    // Only a transition from offline to online acts, and only while reconnecting is wanted.
    if (!wasOnline && _isOnline && _shouldReconnect) {
        qCInfo(lcWs).noquote() << "Network restored (offline→online) → WS reconnect + flush";
        forceReconnect();
    }
}

// --- listeners and sending ----------------------------------------------------

WebSocketService::ListenerId WebSocketService::on(const QString& type, Listener callback) {
    return _listeners.on(type, std::move(callback));
}

void WebSocketService::off(ListenerId id) {
    _listeners.off(id);
}

void WebSocketService::send(const QString& frame) {
    // There is no queue: frames sent while the link is down are dropped.
    if (!_isConnected || !_channel)
        return;
    // sendTextMessage returns the bytes written; zero or less is logged with the token scrubbed.
    if (_channel->sendTextMessage(frame) <= 0)
        qCWarning(lcWs).noquote() << "WS send error: " + _scrub(_channel->errorString());
}

// Each typed operation only builds its frame and hands it to send, so all share its drop-when-down
// rule.
void WebSocketService::sendMessage(const QString& content, qint64 receiverId, const QString& tempId,
                                   std::optional<qint64> replyToId) {
    send(frames::sendMessage(content, receiverId, tempId, replyToId));
}

void WebSocketService::sendGroupMessage(const QString& content, qint64 groupId,
                                        const QString& tempId, std::optional<qint64> replyToId) {
    send(frames::sendGroupMessage(content, groupId, tempId, replyToId));
}

void WebSocketService::sendTyping(qint64 receiverId, bool isTyping) {
    send(frames::typing(receiverId, isTyping));
}

void WebSocketService::sendGroupTyping(qint64 groupId, bool isTyping) {
    send(frames::groupTyping(groupId, isTyping));
}

void WebSocketService::editMessage(qint64 messageId, const QString& content) {
    send(frames::editMessage(messageId, content));
}

void WebSocketService::editGroupMessage(qint64 messageId, const QString& content) {
    send(frames::editGroupMessage(messageId, content));
}

void WebSocketService::deleteMessage(qint64 messageId, const QString& mode) {
    send(frames::deleteMessage(messageId, mode));
}

void WebSocketService::deleteGroupMessage(qint64 messageId) {
    send(frames::deleteGroupMessage(messageId));
}

void WebSocketService::reactMessage(qint64 messageId, const QString& emoji, bool isGroup) {
    send(frames::reactMessage(messageId, emoji, isGroup));
}

void WebSocketService::openedConversation(qint64 otherUserId) {
    send(frames::openedConversation(otherUserId));
}

void WebSocketService::callRing(qint64 calleeId, const QString& roomName, qint64 callId) {
    send(frames::callRing(calleeId, roomName, callId));
}

void WebSocketService::callAccept(qint64 callerId, const QString& roomName, qint64 callId) {
    send(frames::callAccept(callerId, roomName, callId));
}

void WebSocketService::callReject(qint64 callerId, qint64 callId) {
    send(frames::callReject(callerId, callId));
}

void WebSocketService::callEnd(qint64 otherId, qint64 callId, const QString& roomName) {
    send(frames::callEnd(otherId, callId, roomName));
}

} // namespace selvarin
