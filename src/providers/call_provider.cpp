/*
 * Drives a one-to-one call through its states, together with the media room that carries its audio
 * and video. Each call is tied to a session number: initiateCall, resetCall and an incoming-call
 * frame advance it. Every asynchronous continuation passes the number it captured to _isCurrent
 * and stops when that fails. Signalling runs over the web socket and the call API. The media join
 * runs through _connectToRoom, whose single PendingJoin ends once through _finishJoin, as joined,
 * failed (on error or time-out) or abandoned by _safeDisconnectRoom. A media failure never ends
 * the call; it only sets error text and clears _mediaConnected.
 */
#include "providers/call_provider.h"

#include "core/log.h"
#include "services/call_endpoints.h"
#include "services/future_chain.h"
#include "services/socket_frames.h"
#include "services/windows_notification_service.h"

#include <QFutureWatcher>
#include <QPromise>
#include <exception>

namespace selvarin {

namespace {

// Set instead of ending the call when the room join failed, so the call keeps its signalling state
// without media.
const QString kVideoUnavailable = QStringLiteral("Video unavailable — audio-only mode");

// The what() text of a stored exception. An empty pointer, or an exception not derived from
// std::exception, gives "unknown error".
QString describe(const std::exception_ptr& error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

// The failure a finished future holds; none when it has its result. A future
// cancelled without an exception counts as a failure too.
template <typename T> std::exception_ptr failureOf(QFuture<T> finished) {
    // Any exception let out by succeeded and the "cancelled" error thrown here both land in the
    // same catch, so callers get one non-null pointer for every kind of failure.
    try {
        if (succeeded(finished))
            return nullptr;
        throw std::runtime_error("cancelled");
    } catch (...) {
        return std::current_exception();
    }
}

// Runs `callback(future)` once `future` has finished, tied to no object: a
// room being left must be disconnected and disposed even when the call state
// that let go of it is gone.
template <typename T, typename Callback> void afterward(QFuture<T> future, Callback callback) {
    // The watcher has no parent and deletes itself. deleteLater only takes effect back in the
    // event loop, so reading watcher->future() after it still works.
    auto* watcher = new QFutureWatcher<T>();
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, callback = std::move(callback)]() mutable {
                         watcher->deleteLater();
                         callback(watcher->future());
                     });
    watcher->setFuture(future);
}

// Turns a synchronous throw from fn into an already failed future, so callers handle both kinds of
// failure in one continuation.
template <typename T, typename Fn> QFuture<T> guarded(Fn&& fn) {
    try {
        return fn();
    } catch (...) {
        return QtFuture::makeExceptionalFuture<T>(std::current_exception());
    }
}

// Leaves `room` and releases it; errors are logged and go no further.
QFuture<void> leaveRoom(std::shared_ptr<MediaRoom> room) {
    // Dispose starts only after disconnect has finished, whether or not disconnect failed. Both
    // callbacks hold the shared pointer, which keeps the room alive until dispose completes. The
    // returned future always finishes without an error.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    afterward(
        guarded<void>([&] { return room->disconnect(); }), [room, promise](QFuture<void> left) {
            if (const auto error = failureOf(left))
                qCDebug(lcCall).noquote() << "Room disconnect error: " + describe(error);
            afterward(guarded<void>([&] { return room->dispose(); }),
                      [room, promise](QFuture<void> gone) {
                          if (const auto error = failureOf(gone))
                              qCDebug(lcCall).noquote() << "Room dispose error: " + describe(error);
                          promise->finish();
                      });
        });
    return promise->future();
}

QFuture<void> finishedFuture() {
    return QtFuture::makeReadyFuture();
}

} // namespace

// One attempt to join a media room; it ends exactly once, as joined, failed,
// or abandoned when the room was let go before the join was through.
struct CallProvider::PendingJoin {
    // Compared with _room and _pendingJoin->room to tell whether a release or a failure concerns
    // this attempt.
    std::shared_ptr<MediaRoom> room;
    std::shared_ptr<QPromise<RoomJoin>> promise = std::make_shared<QPromise<RoomJoin>>();
    // Reset when the attempt settles. A time-out that fires anyway does nothing, because
    // _connectFailed checks settled first.
    Timer timeout;
    // Set by _finishJoin before the promise finishes. Every handler checks it first, which is what
    // lets the attempt end only once.
    bool settled = false;
};

CallProvider::CallProvider(CallApi& api, WebSocketService& webSocket,
                           WindowsNotificationService& notifier, MediaRoomFactory roomFactory,
                           Clock& clock, QObject* parent)
    : QObject(parent), _api(api), _webSocket(webSocket), _notifier(notifier),
      _roomFactory(std::move(roomFactory)), _clock(clock) {
    // The ids are kept so the destructor can unsubscribe. A rejection and an end from the other
    // side are handled the same way.
    _socketListeners << _webSocket.on(QStringLiteral("incoming_call"),
                                      [this](const QJsonObject& frame) { _onIncomingCall(frame); })
                     << _webSocket.on(QStringLiteral("call_accepted"),
                                      [this](const QJsonObject&) { _onCallAccepted(); })
                     << _webSocket.on(QStringLiteral("call_rejected"),
                                      [this](const QJsonObject&) { _onRemoteEnd(); })
                     << _webSocket.on(QStringLiteral("call_ended"),
                                      [this](const QJsonObject&) { _onRemoteEnd(); });
}

// Unsubscribes first so no frame reaches an object being destroyed. The room is then left through
// leaveRoom, whose watchers belong to no object and can complete after this provider is gone.
CallProvider::~CallProvider() {
    for (const auto id : std::as_const(_socketListeners))
        _webSocket.off(id);
    _endTimer.reset();
    (void)_safeDisconnectRoom();
}

QVariant CallProvider::otherUserValue() const {
    return _otherUser ? QVariant::fromValue(*_otherUser) : QVariant();
}

QVariantList CallProvider::callLogsValue() const {
    QVariantList out;
    out.reserve(_callLogs.size());
    for (const CallLog& log : _callLogs)
        out.append(QVariant::fromValue(log));
    return out;
}

// --- operations ---

QFuture<void> CallProvider::initiateCall(qint64 calleeId, std::optional<UserMini> user) {
    // The new number is captured before any await, so continuations of an earlier call that still
    // hold the old number stop at _isCurrent.
    const quint64 session = ++_session;
    _state = CallState::outgoing;
    _error.reset();
    _otherUser = user;
    emit changed();

    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // On failure the call returns to idle with a fixed message; the cause goes only to the debug
    // log.
    const auto fail = [this, promise](const std::exception_ptr& error) {
        qCDebug(lcCall).noquote() << "Initiate call error: " + describe(error);
        _error = QStringLiteral("Failed to start call");
        _state = CallState::idle;
        emit changed();
        promise->finish();
    };

    auto initiated = guarded<CallInitiateResponse>([&] { return _api.initiateCall(calleeId); });
    whenFinished(initiated, this, [=, this](QFuture<CallInitiateResponse> finished) {
        // Another call took over while this one was being created; the
        // service's new call is left to its own time-out.
        if (!_isCurrent(session))
            return promise->finish();
        if (const auto error = failureOf(finished))
            return fail(error);
        const CallInitiateResponse reply = finished.result();
        _callId = reply.callId;
        _roomName = reply.roomName;
        // The callee from the reply is shown only when no user was given and the reply names a
        // real one, with a non-zero id and a full name that is not blank.
        if (!user && reply.callee.id != 0 && !reply.callee.fullName().trimmed().isEmpty())
            _otherUser = reply.callee;
        // The callee is rung before the media join starts, so ringing does not wait on the room.
        _webSocket.callRing(calleeId, reply.roomName, reply.callId);
        emit changed();

        whenFinished(_connectToRoom(reply.livekitUrl, reply.token), this,
                     [=, this](QFuture<RoomJoin> joined) {
                         if (!_isCurrent(session))
                             return promise->finish();
                         // A failed join keeps the call going; only the error text changes. An
                         // abandoned join sets no error.
                         if (joined.result() == RoomJoin::failed)
                             _error = kVideoUnavailable;
                         // An accept, reject or end that came in while the
                         // room was being joined stays in force.
                         if (_state != CallState::connected && _state != CallState::ended &&
                             _state != CallState::idle)
                             _state = CallState::outgoing;
                         emit changed();
                         promise->finish();
                     });
    });
    return promise->future();
}

// Requires the room name and call id from an incoming_call frame; without them nothing happens.
// The session is captured but not advanced, because answering continues the ringing call.
QFuture<void> CallProvider::acceptCall() {
    if (!_roomName || !_callId)
        return finishedFuture();
    _notifier.stopCallRingtone();
    const quint64 session = _session;
    const QString roomName = *_roomName;
    const qint64 callId = *_callId;
    _state = CallState::connecting;
    _error.reset();
    emit changed();

    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // True while the call being answered is still the one being joined: an
    // end from the caller or a newer call stops the answer where it is.
    const auto stillJoining = [this, session] {
        return _isCurrent(session) && _state == CallState::connecting;
    };

    auto joining = guarded<CallJoinResponse>([&] { return _api.joinCall(roomName); });
    whenFinished(joining, this, [=, this](QFuture<CallJoinResponse> finished) {
        if (!stillJoining())
            return promise->finish();
        if (const auto error = failureOf(finished)) {
            qCDebug(lcCall).noquote() << "Accept call error: " + describe(error);
            _error = QStringLiteral("Failed to join call");
            _state = CallState::idle;
            emit changed();
            return promise->finish();
        }
        const CallJoinResponse reply = finished.result();
        // The caller hears of the accept only after the service has joined us; 0 is sent as the
        // caller id when no other user is known.
        _webSocket.callAccept(_otherUser ? _otherUser->id : 0, roomName, callId);

        whenFinished(_connectToRoom(reply.livekitUrl, reply.token), this,
                     [=, this](QFuture<RoomJoin> joined) {
                         if (!stillJoining())
                             return promise->finish();
                         if (joined.result() == RoomJoin::failed)
                             _error = kVideoUnavailable;
                         // Connected even when the media join failed, since signalling alone keeps
                         // the call.
                         _state = CallState::connected;
                         emit changed();
                         promise->finish();
                     });
    });
    return promise->future();
}

QFuture<void> CallProvider::rejectCall() {
    // The ringtone stops even when there is no call to reject.
    _notifier.stopCallRingtone();
    if (!_callId || !_otherUser)
        return finishedFuture();
    const quint64 session = _session;
    const qint64 callId = *_callId;
    const qint64 callerId = _otherUser->id;

    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    auto ending = guarded<void>([&] { return _api.endCall(callId, true); });
    whenFinished(ending, this, [=, this](QFuture<void> finished) {
        // The caller hears of the refusal only from the service having taken it.
        if (!failureOf(finished))
            _webSocket.callReject(callerId, callId);
        // The reset is skipped when a newer call took over, since that call's state is not ours to
        // clear.
        if (_isCurrent(session))
            resetCall();
        promise->finish();
    });
    return promise->future();
}

// The steps run in order: the service ends the call, the socket tells the other side only if that
// succeeded, then the room is left, then the state is reset. The room and state are touched only
// if the session is still current.
QFuture<void> CallProvider::endCall() {
    _notifier.stopCallRingtone();
    if (!_callId || !_otherUser)
        return finishedFuture();
    const quint64 session = _session;
    const qint64 callId = *_callId;
    const qint64 otherId = _otherUser->id;
    const QString roomName = _roomName.value_or(QString());

    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    auto ending = guarded<void>([&] { return _api.endCall(callId, false); });
    whenFinished(ending, this, [=, this](QFuture<void> finished) {
        if (!failureOf(finished))
            _webSocket.callEnd(otherId, callId, roomName);
        // A newer call arrived meanwhile: its state and room are not ours to clear.
        if (!_isCurrent(session))
            return promise->finish();
        whenFinished(_safeDisconnectRoom(), this, [=, this](QFuture<void>) {
            if (_isCurrent(session))
                resetCall();
            promise->finish();
        });
    });
    return promise->future();
}

// Advances the session, so every continuation of the reset call stops at its check. Media flags
// return to their defaults: unmuted, camera off, speaker on and media connected. The room is not
// left here.
void CallProvider::resetCall() {
    ++_session;
    _endTimer.reset();
    _state = CallState::idle;
    _callId.reset();
    _roomName.reset();
    _otherUser.reset();
    _error.reset();
    _isMuted = false;
    _isCameraOn = false;
    _isSpeakerOn = true;
    _mediaConnected = true;
    emit changed();
}

// The flag flips before the participant is asked and flips back if the request fails. Without a
// participant only the flag changes; _afterMicrophone may overwrite it when a later join finishes.
QFuture<void> CallProvider::toggleMute() {
    _isMuted = !_isMuted;
    if (!_localParticipant) {
        emit changed();
        return finishedFuture();
    }
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const auto participant = _localParticipant;
    auto switching = guarded<void>([&] { return participant->setMicrophoneEnabled(!_isMuted); });
    whenFinished(switching, this, [this, promise](QFuture<void> finished) {
        if (const auto error = failureOf(finished)) {
            qCDebug(lcCall).noquote() << "Toggle mute error: " + describe(error);
            _isMuted = !_isMuted;
        }
        emit changed();
        promise->finish();
    });
    return promise->future();
}

QFuture<void> CallProvider::toggleCamera() {
    _isCameraOn = !_isCameraOn;
    if (!_localParticipant) {
        emit changed();
        return finishedFuture();
    }
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const auto participant = _localParticipant;
    auto switching = guarded<void>([&] { return participant->setCameraEnabled(_isCameraOn); });
    whenFinished(switching, this, [this, promise](QFuture<void> finished) {
        if (const auto error = failureOf(finished)) {
            qCDebug(lcCall).noquote() << "Toggle camera error: " + describe(error);
            _isCameraOn = !_isCameraOn;
            // Unlike mute, a camera failure also sets error text as well as restoring the flag.
            _error = QStringLiteral("Camera unavailable");
        }
        emit changed();
        promise->finish();
    });
    return promise->future();
}

// No flag is kept here: the participant's own state is read and inverted. A failure sets error
// text and changes nothing else.
QFuture<void> CallProvider::toggleScreenShare() {
    if (!_localParticipant)
        return finishedFuture();
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const auto participant = _localParticipant;
    auto switching = guarded<void>(
        [&] { return participant->setScreenShareEnabled(!participant->isScreenShareEnabled()); });
    whenFinished(switching, this, [this, promise](QFuture<void> finished) {
        if (const auto error = failureOf(finished)) {
            qCDebug(lcCall).noquote() << "Screen share toggle error: " + describe(error);
            _error = QStringLiteral("Screen share unavailable on this device");
        }
        emit changed();
        promise->finish();
    });
    return promise->future();
}

void CallProvider::toggleSpeaker() {
    // Only the button's look follows it: the speaker output is the system's choice.
    _isSpeakerOn = !_isSpeakerOn;
    emit changed();
}

QFuture<void> CallProvider::loadCallLogs() {
    _isLoadingLogs = true;
    emit changed();
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    auto loading = guarded<QList<CallLog>>([&] { return _api.getCallLogs(); });
    whenFinished(loading, this, [this, promise](QFuture<QList<CallLog>> finished) {
        // On failure the previous logs stay in place.
        if (const auto error = failureOf(finished))
            qCDebug(lcCall).noquote() << "Load call logs error: " + describe(error);
        else
            _callLogs = finished.result();
        _isLoadingLogs = false;
        emit changed();
        promise->finish();
    });
    return promise->future();
}

// --- socket events ---

void CallProvider::_onIncomingCall(const QJsonObject& frame) {
    // Read first: a malformed frame fails here and changes nothing.
    const wsread::IncomingCall call = wsread::incomingCall(frame);
    // An incoming frame replaces whatever call was in progress without leaving its room.
    // _connectToRoom leaves that room at the next join, and the new session number stops the old
    // call's continuations.
    ++_session;
    _endTimer.reset();
    _state = CallState::ringing;
    _callId = call.callId;
    _roomName = call.roomName;
    UserMini caller;
    caller.id = call.callerId;
    caller.firstName = call.callerName.firstName;
    caller.lastName = call.callerName.lastName;
    caller.avatarUrl = call.callerAvatar;
    _otherUser = caller;
    emit changed();
}

// No session check is made: any accept frame moves the current call to connected.
void CallProvider::_onCallAccepted() {
    _notifier.stopCallRingtone();
    _state = CallState::connected;
    emit changed();
}

// Leaving the room is not awaited; the ended state shows at once.
void CallProvider::_onRemoteEnd() {
    _notifier.stopCallRingtone();
    (void)_safeDisconnectRoom();
    _endAndReset();
}

// The ended state stays visible for kEndedShownFor, then resets only if it is still ended. A call
// that started in between is left as it is.
void CallProvider::_endAndReset() {
    _state = CallState::ended;
    emit changed();
    _endTimer = _clock.singleShot(kEndedShownFor, [this] {
        if (_state == CallState::ended)
            resetCall();
    });
}

// --- media room ---

QFuture<CallProvider::RoomJoin> CallProvider::_connectToRoom(const QString& url,
                                                             const QString& token) {
    // One room at a time: a room still held from an earlier call is left first.
    if (_room)
        (void)_safeDisconnectRoom();

    // The future is taken before any failure can settle the promise, so the caller always gets the
    // outcome.
    auto join = std::make_shared<PendingJoin>();
    join->promise->start();
    const QFuture<RoomJoin> result = join->promise->future();
    // A throw from the factory, createListener or _listenTo, or a null room, fails the join at
    // once without arming the time-out.
    try {
        join->room = _roomFactory();
        if (!join->room)
            throw MediaRoomError(QStringLiteral("no media room could be made"));
        _room = join->room;
        _roomListener = _room->createListener();
        _listenTo(*_roomListener);
    } catch (...) {
        // _pendingJoin is set first so that _finishJoin clears it again and _connectFailed can
        // leave a room already stored in _room.
        _pendingJoin = join;
        _connectFailed(join, describe(std::current_exception()));
        return result;
    }
    _pendingJoin = join;

    // The time-out and the connect race; whichever settles the join first wins, and the other
    // finds settled set.
    join->timeout = _clock.singleShot(kMediaConnectTimeout, [this, join] {
        _connectFailed(join, QStringLiteral("the media server did not answer within 15 s"));
    });
    auto connecting = guarded<void>([&] { return join->room->connect(url, token); });
    whenFinished(connecting, this, [this, join](QFuture<void> finished) {
        if (join->settled)
            return; // timed out or let go meanwhile
        join->timeout.reset();
        if (const auto error = failureOf(finished))
            return _connectFailed(join, describe(error));
        // With no local participant there is no microphone to enable, so the join completes as if
        // that step had succeeded.
        _localParticipant = join->room->localParticipant();
        if (!_localParticipant)
            return _afterMicrophone(join, finishedFuture());
        auto enabling =
            guarded<void>([&] { return _localParticipant->setMicrophoneEnabled(true); });
        whenFinished(enabling, this,
                     [this, join](QFuture<void> enabled) { _afterMicrophone(join, enabled); });
    });
    return result;
}

void CallProvider::_afterMicrophone(const std::shared_ptr<PendingJoin>& join,
                                    QFuture<void> finished) {
    if (join->settled)
        return;
    if (const auto error = failureOf(finished)) {
        // No microphone still leaves the other side's audio and video.
        qCDebug(lcCall).noquote() << "Microphone enable failed: " + describe(error);
        // Muted is shown only when the microphone really failed. A success with no participant
        // leaves the flag as it was.
        _isMuted = true;
    } else if (_localParticipant) {
        _isMuted = false;
    }
    // Only the first remote participant is kept; later ones arrive through onParticipantConnected.
    const auto remotes = join->room->remoteParticipants();
    if (!remotes.isEmpty())
        _remoteParticipant = remotes.first();
    _finishJoin(join, RoomJoin::joined);
    _safeNotify();
}

// The shown text is cut to 80 characters: a 100-character cause gives "Failed to connect: "
// followed by its first 80 characters.
void CallProvider::_connectFailed(const std::shared_ptr<PendingJoin>& join, const QString& error) {
    if (join->settled)
        return;
    qCDebug(lcCall).noquote() << "LiveKit connect error: " + error;
    _error = QStringLiteral("Failed to connect: ") + (error.size() > 80 ? error.left(80) : error);
    _mediaConnected = false;
    _finishJoin(join, RoomJoin::failed);
    // A room that did not join is left at once: a join that finishes after
    // the time-out must not bring media into a call that gave up on it.
    if (join->room && _room == join->room)
        (void)_safeDisconnectRoom();
    _safeNotify();
}

// join is taken by value, so clearing _pendingJoin, which may hold the only other reference, does
// not destroy the object still in use.
void CallProvider::_finishJoin(std::shared_ptr<PendingJoin> join, RoomJoin outcome) {
    if (join->settled)
        return;
    join->settled = true;
    join->timeout.reset();
    if (_pendingJoin == join)
        _pendingJoin.reset();
    // The result is added before finish, so waiters on the future always find a value.
    join->promise->addResult(outcome);
    join->promise->finish();
}

// Each handler only updates participants or flags and notifies; none of them changes the call
// state.
void CallProvider::_listenTo(MediaRoomListener& listener) {
    listener.onParticipantConnected([this](const ParticipantEvent& e) {
        _remoteParticipant = e.participant;
        _safeNotify();
    });
    listener.onParticipantDisconnected([this](const ParticipantEvent& e) {
        // Participants are matched by sid, so a disconnect of anyone other than the tracked remote
        // is ignored.
        if (_remoteParticipant && e.participant &&
            e.participant->sid() == _remoteParticipant->sid()) {
            _remoteParticipant.reset();
            _safeNotify();
        }
    });
    // The call screen reads the tracks afresh on every notification.
    listener.onTrackPublished([this](const TrackEvent&) { _safeNotify(); });
    listener.onTrackSubscribed([this](const TrackEvent&) { _safeNotify(); });
    listener.onTrackUnsubscribed([this](const TrackEvent&) { _safeNotify(); });
    // Losing the room ends media only. The call state stays as it was, so the user can still end
    // or wait.
    listener.onRoomDisconnected([this](const RoomDisconnectedEvent&) {
        qCDebug(lcCall).noquote() << "LiveKit room disconnected (media only) — keeping call";
        _mediaConnected = false;
        _remoteParticipant.reset();
        _safeNotify();
    });
}

// The room, listener and participants are cleared before anything can fail. Listener errors are
// swallowed, and a pending join on this room ends as abandoned.
QFuture<void> CallProvider::_safeDisconnectRoom() {
    // The room is let go of at once, so that a room joined meanwhile for a
    // newer call is never cleared when this one's leaving completes.
    auto room = std::exchange(_room, nullptr);
    auto listener = std::exchange(_roomListener, nullptr);
    _localParticipant.reset();
    _remoteParticipant.reset();
    if (listener) {
        try {
            listener->dispose();
        } catch (...) {
            // Leaving matters more than a listener that would not go quietly.
        }
    }
    // The join that was waiting on this room receives abandoned, which its caller treats neither
    // as joined nor as failed.
    if (_pendingJoin && _pendingJoin->room == room)
        _finishJoin(_pendingJoin, RoomJoin::abandoned);
    // With no room held, this finishes at once, even after a pending join has been abandoned.
    if (!room)
        return finishedFuture();
    return leaveRoom(std::move(room));
}

// Used from media callbacks, where an exception from an observer would otherwise pass into the
// media listener.
void CallProvider::_safeNotify() {
    try {
        emit changed();
    } catch (...) {
        // One failing observer must not break the media handlers.
    }
}

} // namespace selvarin
