#pragma once

#include "database.h"

#include <QJsonObject>
#include <optional>

class Clock;

// One-to-one calls: their state in the database and the credentials for the media room.
class CallStore {
public:
    CallStore(Database& db, const Clock& clock, QString roomUrl, QString apiKey, QByteArray secret);

    Row initiate(qint64 workspaceId, qint64 callerId, qint64 calleeId);
    std::optional<Row> find(qint64 callId);
    std::optional<Row> findByRoom(const QString& roomName);
    // Marks the call answered (once); answers false when it is already over.
    bool answer(qint64 callId);
    // Ends a call that is not over yet: "rejected" when asked, "completed" once answered,
    // otherwise "missed". Answers the final status, or nothing when it had already ended.
    std::optional<QString> end(qint64 callId, bool rejected);
    QList<Row> logsOf(qint64 userId, int limit, int offset);

    // A room access token for one participant, signed with the media server's secret.
    QString roomToken(const QString& roomName, qint64 userId, const QString& displayName) const;
    QString roomUrl() const { return _roomUrl; }

private:
    Database& _db;
    const Clock& _clock;
    QString _roomUrl;
    QString _apiKey;
    QByteArray _secret;
};
