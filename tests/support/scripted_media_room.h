#pragma once

#include "platform/media_room.h"

#include <QPromise>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace selvarin::test {

// What a scripted room does; each room made by the factory starts from it.
struct MediaRoomScript {
    enum class Connect {
        succeed, // joins at once
        fail,    // fails at once with `connectError`
        hold,    // stays pending until finishConnect()/failConnect() or disconnect()
    };
    Connect connect = Connect::succeed;
    QString connectError = QStringLiteral("could not reach the media server");
    // Remote participants already in the room when it is joined.
    QStringList remoteSidsAtJoin;
    // Set to make that device switch fail with the text.
    std::optional<QString> microphoneError;
    std::optional<QString> cameraError;
    std::optional<QString> screenShareError;
    std::optional<QString> disconnectError;
    std::optional<QString> disposeError;
};

class ScriptedParticipant : public RemoteMediaParticipant {
public:
    explicit ScriptedParticipant(QString sid) : _sid(std::move(sid)) {}
    QString sid() const override { return _sid; }
    QString identity() const override { return QStringLiteral("user-") + _sid; }
    QList<MediaTrackPublication> videoTrackPublications() const override { return publications; }

    QList<MediaTrackPublication> publications;

private:
    QString _sid;
};

class ScriptedLocalParticipant : public LocalMediaParticipant {
public:
    explicit ScriptedLocalParticipant(const MediaRoomScript& script)
        : microphoneError(script.microphoneError), cameraError(script.cameraError),
          screenShareError(script.screenShareError) {}
    QString sid() const override { return QStringLiteral("local"); }
    QString identity() const override { return QStringLiteral("me"); }
    QList<MediaTrackPublication> videoTrackPublications() const override { return {}; }

    QFuture<void> setMicrophoneEnabled(bool enabled) override;
    QFuture<void> setCameraEnabled(bool enabled) override;
    bool isScreenShareEnabled() const override { return screenShare; }
    QFuture<void> setScreenShareEnabled(bool enabled) override;

    // Taken from the room's script at the join; a test may change them later.
    std::optional<QString> microphoneError;
    std::optional<QString> cameraError;
    std::optional<QString> screenShareError;
    bool microphone = false;
    bool camera = false;
    bool screenShare = false;
    // Every switch asked for, e.g. "mic:on", "camera:off", "screen:on".
    QStringList calls;
};

// A media room driven by the test: joins, fails or hangs as scripted, and
// reports participants and tracks when the test says so.
class ScriptedMediaRoom final : public MediaRoom {
public:
    explicit ScriptedMediaRoom(MediaRoomScript script);

    std::shared_ptr<MediaRoomListener> createListener() override;
    QFuture<void> connect(const QString& url, const QString& token) override;
    LocalParticipantPtr localParticipant() const override;
    QList<RemoteParticipantPtr> remoteParticipants() const override;
    QFuture<void> disconnect() override;
    QFuture<void> dispose() override;

    // Finishes a held join.
    void finishConnect();
    void failConnect(const QString& error);

    // Events, delivered to every listener that is not disposed.
    std::shared_ptr<ScriptedParticipant> participantJoins(const QString& sid);
    void participantLeaves(const QString& sid);
    void publishVideo(const QString& sid, bool subscribed);
    void unsubscribeVideo(const QString& sid);
    void dropConnection(const QString& reason = QStringLiteral("signal lost"));

    std::shared_ptr<ScriptedLocalParticipant> local() const { return _local; }

    MediaRoomScript script;
    QString url;
    QString token;
    bool connected = false;
    int disconnectCalls = 0;
    int disposeCalls = 0;

private:
    void joined();
    std::vector<std::shared_ptr<MediaRoomListener>> liveListeners() const;
    std::shared_ptr<ScriptedParticipant> find(const QString& sid) const;

    std::vector<std::weak_ptr<MediaRoomListener>> _listeners;
    std::shared_ptr<ScriptedLocalParticipant> _local;
    QList<std::shared_ptr<ScriptedParticipant>> _remotes;
    std::shared_ptr<QPromise<void>> _pendingConnect;
};

// Makes scripted rooms and keeps each one for the test to drive and inspect.
class ScriptedMediaRoomFactory {
public:
    MediaRoomScript script;
    std::vector<std::shared_ptr<ScriptedMediaRoom>> rooms;

    MediaRoomFactory factory();
    ScriptedMediaRoom* last() const { return rooms.empty() ? nullptr : rooms.back().get(); }
};

} // namespace selvarin::test
