/*
 * A MediaRoom with no media behind it. connect always fails with MediaRoomError carrying kReason,
 * disconnect succeeds at once, and dispose drops the listeners the room keeps.
 */
#include "platform/unavailable_media_room.h"

namespace selvarin {

std::shared_ptr<MediaRoomListener> UnavailableMediaRoom::createListener() {
    _listeners.push_back(std::make_shared<MediaRoomListener>());
    return _listeners.back();
}

QFuture<void> UnavailableMediaRoom::connect(const QString&, const QString&) {
    return QtFuture::makeExceptionalFuture(
        std::make_exception_ptr(MediaRoomError(QString::fromLatin1(kReason))));
}

QFuture<void> UnavailableMediaRoom::disconnect() {
    return QtFuture::makeReadyFuture();
}

QFuture<void> UnavailableMediaRoom::dispose() {
    _listeners.clear();
    return QtFuture::makeReadyFuture();
}

// Each call of the factory makes a fresh room.
MediaRoomFactory UnavailableMediaRoom::factory() {
    return [] { return std::make_shared<UnavailableMediaRoom>(); };
}

} // namespace selvarin
