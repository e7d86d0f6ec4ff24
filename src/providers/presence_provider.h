#pragma once

#include "services/websocket_service.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <optional>

namespace selvarin {

// Whether a user is reachable; the order matters to no one but stays fixed.
enum class PresenceStatus { offline, online, idle };

// Who is online, idle or offline and when each user was last seen, from the
// service's "presence" events and the online flags of contact and group
// loads. Its maps only grow for the life of the process.
class PresenceProvider final : public QObject {
    Q_OBJECT
public:
    // One user's state as a contact or member list reports it.
    struct Seed {
        qint64 userId;
        bool isOnline;
        std::optional<QString> lastSeen;
    };

    explicit PresenceProvider(WebSocketService& socket, QObject* parent = nullptr);
    ~PresenceProvider() override;

    PresenceStatus statusOf(qint64 userId) const;
    std::optional<QString> lastSeenOf(qint64 userId) const;
    // Sets online flags (and last-seen times where given); idle flags stay.
    void seedAll(const QList<Seed>& entries);
    // Stops following presence events.
    void dispose();

    // Exposed for QML: the status as 0 offline, 1 online, 2 idle.
    Q_INVOKABLE int statusCode(qint64 userId) const { return int(statusOf(userId)); }

signals:
    void changed();

private:
    void _onPresenceEvent(const QJsonObject& frame);

    WebSocketService& _socket;
    std::optional<WebSocketService::ListenerId> _registration;
    QHash<qint64, bool> _online;
    QHash<qint64, bool> _idle;
    QHash<qint64, QString> _lastSeen;
};

} // namespace selvarin
