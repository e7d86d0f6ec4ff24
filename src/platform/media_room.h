#pragma once

#include <QException>
#include <QFuture>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

namespace selvarin {

// A failed media-room operation (connect, a device switch, leaving). Futures
// of the media room fail with it.
class MediaRoomError : public QException {
public:
    explicit MediaRoomError(QString message)
        : _message(std::move(message)), _what(_message.toUtf8()) {}
    const QString& message() const { return _message; }
    const char* what() const noexcept override { return _what.constData(); }
    void raise() const override { throw *this; }
    MediaRoomError* clone() const override { return new MediaRoomError(*this); }

private:
    QString _message;
    QByteArray _what;
};

// A media track as the room delivers it; the call view renders video ones.
class MediaTrack {
public:
    virtual ~MediaTrack() = default;
    virtual QString sid() const = 0;
};

// One video track a participant offers. For a remote participant the track is
// there only once this side subscribed to it.
struct MediaTrackPublication {
    QString sid;
    std::shared_ptr<MediaTrack> track;
    // Remote publications only: whether the publisher lets this side subscribe.
    bool subscriptionAllowed = true;
};

class MediaParticipant {
public:
    virtual ~MediaParticipant() = default;
    // The participant's session id in the room, unique per join.
    virtual QString sid() const = 0;
    virtual QString identity() const = 0;
    virtual QList<MediaTrackPublication> videoTrackPublications() const = 0;
};

class RemoteMediaParticipant : public MediaParticipant {};

// This side's participant: the device switches. Each completes once the
// device is on or off, or fails with MediaRoomError (no device, no permission).
class LocalMediaParticipant : public MediaParticipant {
public:
    virtual QFuture<void> setMicrophoneEnabled(bool enabled) = 0;
    virtual QFuture<void> setCameraEnabled(bool enabled) = 0;
    virtual bool isScreenShareEnabled() const = 0;
    virtual QFuture<void> setScreenShareEnabled(bool enabled) = 0;
};

using RemoteParticipantPtr = std::shared_ptr<RemoteMediaParticipant>;
using LocalParticipantPtr = std::shared_ptr<LocalMediaParticipant>;

// The events of a room, delivered to a listener.
struct ParticipantEvent {
    RemoteParticipantPtr participant;
};
struct TrackEvent {
    RemoteParticipantPtr participant;
    MediaTrackPublication publication;
};
struct RoomDisconnectedEvent {
    QString reason;
};

// Receives a room's events for as long as it is not disposed. Setting a
// handler replaces the previous one for that event.
class MediaRoomListener {
public:
    template <typename E> using Handler = std::function<void(const E&)>;

    void onParticipantConnected(Handler<ParticipantEvent> h) {
        _participantConnected = std::move(h);
    }
    void onParticipantDisconnected(Handler<ParticipantEvent> h) {
        _participantDisconnected = std::move(h);
    }
    void onTrackPublished(Handler<TrackEvent> h) { _trackPublished = std::move(h); }
    void onTrackSubscribed(Handler<TrackEvent> h) { _trackSubscribed = std::move(h); }
    void onTrackUnsubscribed(Handler<TrackEvent> h) { _trackUnsubscribed = std::move(h); }
    void onRoomDisconnected(Handler<RoomDisconnectedEvent> h) { _roomDisconnected = std::move(h); }

    // Drops every handler: nothing is delivered afterwards.
    void dispose() { *this = MediaRoomListener(); }

    // Called by the room implementations.
    void deliverParticipantConnected(const ParticipantEvent& e) const {
        call(_participantConnected, e);
    }
    void deliverParticipantDisconnected(const ParticipantEvent& e) const {
        call(_participantDisconnected, e);
    }
    void deliverTrackPublished(const TrackEvent& e) const { call(_trackPublished, e); }
    void deliverTrackSubscribed(const TrackEvent& e) const { call(_trackSubscribed, e); }
    void deliverTrackUnsubscribed(const TrackEvent& e) const { call(_trackUnsubscribed, e); }
    void deliverRoomDisconnected(const RoomDisconnectedEvent& e) const {
        call(_roomDisconnected, e);
    }

private:
    template <typename E> static void call(const Handler<E>& handler, const E& event) {
        if (handler) {
            // A copy, so that a handler may replace itself or dispose the listener.
            const Handler<E> keep = handler;
            keep(event);
        }
    }

    Handler<ParticipantEvent> _participantConnected;
    Handler<ParticipantEvent> _participantDisconnected;
    Handler<TrackEvent> _trackPublished;
    Handler<TrackEvent> _trackSubscribed;
    Handler<TrackEvent> _trackUnsubscribed;
    Handler<RoomDisconnectedEvent> _roomDisconnected;
};

// A room on the media server of one call. Made with default options by the
// room factory; joined with the address and token the chat service handed
// out. All calls happen on the UI thread, and events are delivered there.
class MediaRoom {
public:
    virtual ~MediaRoom() = default;

    // A listener for this room's events; the room delivers to it until it is
    // disposed or released.
    virtual std::shared_ptr<MediaRoomListener> createListener() = 0;

    // Completes once joined; fails with MediaRoomError.
    virtual QFuture<void> connect(const QString& url, const QString& token) = 0;

    // None until joined.
    virtual LocalParticipantPtr localParticipant() const = 0;
    // The others in the room, in the order they joined.
    virtual QList<RemoteParticipantPtr> remoteParticipants() const = 0;

    // Leaves the room (a join in progress is abandoned). Fails with MediaRoomError.
    virtual QFuture<void> disconnect() = 0;
    // Releases the room's resources; the room is not used afterwards.
    virtual QFuture<void> dispose() = 0;
};

using MediaRoomFactory = std::function<std::shared_ptr<MediaRoom>()>;

} // namespace selvarin
