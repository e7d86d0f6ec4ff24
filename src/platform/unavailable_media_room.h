#pragma once

#include "platform/media_room.h"

#include <vector>

namespace selvarin {

// The room of a build without a media engine: every join fails at once with
// "no media engine is available in this build", so calls run their
// signalling and report that they are audio-only without media.
class UnavailableMediaRoom final : public MediaRoom {
public:
    static constexpr const char* kReason = "no media engine is available in this build";

    std::shared_ptr<MediaRoomListener> createListener() override;
    QFuture<void> connect(const QString& url, const QString& token) override;
    LocalParticipantPtr localParticipant() const override { return nullptr; }
    QList<RemoteParticipantPtr> remoteParticipants() const override { return {}; }
    QFuture<void> disconnect() override;
    QFuture<void> dispose() override;

    static MediaRoomFactory factory();

private:
    // Kept only so that listeners live as long as their room, like real ones.
    std::vector<std::shared_ptr<MediaRoomListener>> _listeners;
};

} // namespace selvarin
