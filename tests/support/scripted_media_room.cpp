/*
 * Test double of the media room: each room follows a MediaRoomScript copied at construction,
 * records the URL, token and disconnect and dispose counts, and turns test calls such as
 * participantJoins or publishVideo into listener deliveries. Listeners are held weakly, so events
 * reach only listeners still owned elsewhere. A held connect keeps a promise that finishConnect,
 * failConnect or disconnect settles, and joining builds the local participant and the remotes
 * listed in remoteSidsAtJoin.
 */
#include "support/scripted_media_room.h"

namespace selvarin::test {

namespace {

QFuture<void> done() {
    return QtFuture::makeReadyFuture();
}

QFuture<void> failed(const QString& error) {
    return QtFuture::makeExceptionalFuture(std::make_exception_ptr(MediaRoomError(error)));
}

// An unset error gives a finished future; a set one gives a future failed with MediaRoomError
// carrying that text.
QFuture<void> outcome(const std::optional<QString>& error) {
    return error ? failed(*error) : done();
}

} // namespace

// The call is recorded even when it fails, and a failure leaves microphone unchanged.
QFuture<void> ScriptedLocalParticipant::setMicrophoneEnabled(bool enabled) {
    calls << (enabled ? QStringLiteral("mic:on") : QStringLiteral("mic:off"));
    if (microphoneError)
        return failed(*microphoneError);
    microphone = enabled;
    return done();
}

QFuture<void> ScriptedLocalParticipant::setCameraEnabled(bool enabled) {
    calls << (enabled ? QStringLiteral("camera:on") : QStringLiteral("camera:off"));
    if (cameraError)
        return failed(*cameraError);
    camera = enabled;
    return done();
}

QFuture<void> ScriptedLocalParticipant::setScreenShareEnabled(bool enabled) {
    calls << (enabled ? QStringLiteral("screen:on") : QStringLiteral("screen:off"));
    if (screenShareError)
        return failed(*screenShareError);
    screenShare = enabled;
    return done();
}

ScriptedMediaRoom::ScriptedMediaRoom(MediaRoomScript s) : script(std::move(s)) {}

std::shared_ptr<MediaRoomListener> ScriptedMediaRoom::createListener() {
    auto listener = std::make_shared<MediaRoomListener>();
    _listeners.push_back(listener);
    return listener;
}

QFuture<void> ScriptedMediaRoom::connect(const QString& u, const QString& t) {
    url = u;
    token = t;
    switch (script.connect) {
    case MediaRoomScript::Connect::succeed:
        joined();
        return done();
    case MediaRoomScript::Connect::fail:
        return failed(script.connectError);
    case MediaRoomScript::Connect::hold:
        break;
    }
    // The promise is started so its future reports running until it is settled.
    _pendingConnect = std::make_shared<QPromise<void>>();
    _pendingConnect->start();
    return _pendingConnect->future();
}

void ScriptedMediaRoom::joined() {
    connected = true;
    _local = std::make_shared<ScriptedLocalParticipant>(script);
    for (const QString& sid : script.remoteSidsAtJoin)
        _remotes.append(std::make_shared<ScriptedParticipant>(sid));
}

// Moving the promise out clears _pendingConnect, so a second finish or fail does nothing; the room
// joins before the future finishes.
void ScriptedMediaRoom::finishConnect() {
    if (!_pendingConnect)
        return;
    auto promise = std::move(_pendingConnect);
    joined();
    promise->finish();
}

void ScriptedMediaRoom::failConnect(const QString& error) {
    if (!_pendingConnect)
        return;
    auto promise = std::move(_pendingConnect);
    promise->setException(std::make_exception_ptr(MediaRoomError(error)));
    promise->finish();
}

LocalParticipantPtr ScriptedMediaRoom::localParticipant() const {
    return _local;
}

QList<RemoteParticipantPtr> ScriptedMediaRoom::remoteParticipants() const {
    QList<RemoteParticipantPtr> out;
    for (const auto& p : _remotes)
        out.append(p);
    return out;
}

// A held connect is failed with "left before joining"; without one that step does nothing.
QFuture<void> ScriptedMediaRoom::disconnect() {
    ++disconnectCalls;
    failConnect(QStringLiteral("left before joining"));
    connected = false;
    return outcome(script.disconnectError);
}

QFuture<void> ScriptedMediaRoom::dispose() {
    ++disposeCalls;
    return outcome(script.disposeError);
}

std::vector<std::shared_ptr<MediaRoomListener>> ScriptedMediaRoom::liveListeners() const {
    std::vector<std::shared_ptr<MediaRoomListener>> out;
    for (const auto& weak : _listeners)
        if (auto l = weak.lock())
            out.push_back(l);
    return out;
}

std::shared_ptr<ScriptedParticipant> ScriptedMediaRoom::find(const QString& sid) const {
    for (const auto& p : _remotes)
        if (p->sid() == sid)
            return p;
    return nullptr;
}

std::shared_ptr<ScriptedParticipant> ScriptedMediaRoom::participantJoins(const QString& sid) {
    auto p = std::make_shared<ScriptedParticipant>(sid);
    _remotes.append(p);
    for (const auto& l : liveListeners())
        l->deliverParticipantConnected({p});
    return p;
}

// An unknown sid still gets a fresh participant delivered, so a test can report someone never
// announced leaving; removeAll then removes nothing.
void ScriptedMediaRoom::participantLeaves(const QString& sid) {
    auto p = find(sid);
    if (!p)
        p = std::make_shared<ScriptedParticipant>(sid); // a stranger's departure
    _remotes.removeAll(p);
    for (const auto& l : liveListeners())
        l->deliverParticipantDisconnected({p});
}

// Unknown sids are ignored. For sid "P1" a publication "TR_P1" with no track is added and
// announced; when subscribed, a track with sid "TR_P1" is attached to that last publication and a
// subscription is delivered.
void ScriptedMediaRoom::publishVideo(const QString& sid, bool subscribed) {
    auto p = find(sid);
    if (!p)
        return;
    MediaTrackPublication pub{QStringLiteral("TR_") + sid, nullptr, true};
    p->publications.append(pub);
    for (const auto& l : liveListeners())
        l->deliverTrackPublished({p, pub});
    if (subscribed) {
        struct Track : MediaTrack {
            QString id;
            QString sid() const override { return id; }
        };
        auto track = std::make_shared<Track>();
        track->id = pub.sid;
        p->publications.last().track = track;
        for (const auto& l : liveListeners())
            l->deliverTrackSubscribed({p, p->publications.last()});
    }
}

// Acts on the most recent publication only, clearing its track before the unsubscribe is
// delivered.
void ScriptedMediaRoom::unsubscribeVideo(const QString& sid) {
    auto p = find(sid);
    if (!p || p->publications.isEmpty())
        return;
    p->publications.last().track.reset();
    for (const auto& l : liveListeners())
        l->deliverTrackUnsubscribed({p, p->publications.last()});
}

// Leaves the participants and any held connect untouched.
void ScriptedMediaRoom::dropConnection(const QString& reason) {
    connected = false;
    for (const auto& l : liveListeners())
        l->deliverRoomDisconnected({reason});
}

// The lambda captures this, so the factory object must outlive every use of the returned factory;
// each call copies the current script, so script changes apply to rooms made afterwards.
MediaRoomFactory ScriptedMediaRoomFactory::factory() {
    return [this] {
        auto room = std::make_shared<ScriptedMediaRoom>(script);
        rooms.push_back(room);
        return room;
    };
}

} // namespace selvarin::test
