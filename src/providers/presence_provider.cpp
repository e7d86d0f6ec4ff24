/*
 * Tracks each user's presence from two sources. Socket "presence" frames set online, idle and
 * last-seen, and seedAll sets online and last-seen from contact or member loads. The latest write
 * for a user wins, whichever source it came from. The listener registered in the constructor is
 * removed by dispose, which the destructor also calls.
 */
#include "providers/presence_provider.h"

#include "services/socket_frames.h"

namespace selvarin {

PresenceProvider::PresenceProvider(WebSocketService& socket, QObject* parent)
    : QObject(parent), _socket(socket) {
    _registration = _socket.on(QStringLiteral("presence"),
                               [this](const QJsonObject& frame) { _onPresenceEvent(frame); });
}

PresenceProvider::~PresenceProvider() {
    dispose();
}

void PresenceProvider::dispose() {
    if (_registration)
        _socket.off(*_registration);
    // Clearing the id makes a second dispose, or the one in the destructor, skip off.
    _registration.reset();
}

void PresenceProvider::_onPresenceEvent(const QJsonObject& frame) {
    // Read completely before anything changes: a bad last_seen throws here.
    const auto event = wsread::presence(frame);
    if (!event)
        return;
    // A user's entries are only overwritten, never removed, so an offline frame stores false
    // rather than dropping the user.
    _online.insert(event->userId, event->isOnline);
    _idle.insert(event->userId, event->isIdle);
    if (event->lastSeen)
        _lastSeen.insert(event->userId, *event->lastSeen);
    emit changed();
}

void PresenceProvider::seedAll(const QList<Seed>& entries) {
    for (const Seed& e : entries) {
        _online.insert(e.userId, e.isOnline);
        if (e.lastSeen)
            _lastSeen.insert(e.userId, *e.lastSeen);
    }
    // An empty seed list emits nothing.
    if (!entries.isEmpty())
        emit changed();
}

PresenceStatus PresenceProvider::statusOf(qint64 userId) const {
    // A user never reported counts as offline. A user who is online and marked idle is idle;
    // online with no idle entry is online.
    if (!_online.value(userId, false))
        return PresenceStatus::offline;
    return _idle.value(userId, false) ? PresenceStatus::idle : PresenceStatus::online;
}

std::optional<QString> PresenceProvider::lastSeenOf(qint64 userId) const {
    const auto it = _lastSeen.constFind(userId);
    if (it == _lastSeen.constEnd())
        return std::nullopt;
    return it.value();
}

} // namespace selvarin
