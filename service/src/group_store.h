#pragma once

#include "database.h"

#include <QJsonObject>
#include <optional>

class Clock;
class MessageStore;
class PresenceView;

// Groups and their members. Every lookup is scoped by workspace; membership decides who may
// see a group at all.
class GroupStore {
public:
    GroupStore(Database& db, const Clock& clock, MessageStore& messages);
    void setPresence(const PresenceView* presence) { _presence = presence; }

    qint64 create(qint64 workspaceId, qint64 creatorId, const QString& name,
                  const QString& description, bool onlyAdminCanSend, const QList<qint64>& members);
    std::optional<Row> find(qint64 workspaceId, qint64 groupId);
    bool isMember(qint64 groupId, qint64 userId);
    bool isAdmin(qint64 groupId, qint64 userId);
    QList<qint64> memberIds(qint64 groupId);
    QList<Row> groupsOf(qint64 userId);

    bool addMember(qint64 groupId, qint64 userId, bool admin = false);
    bool removeMember(qint64 groupId, qint64 userId);
    void update(qint64 groupId, const QString& name, const QString& description,
                bool onlyAdminCanSend);

    // The group as a member sees it; members are listed when asked for.
    QJsonObject toJson(const Row& group, qint64 viewerId, bool withMembers);

private:
    Database& _db;
    const Clock& _clock;
    MessageStore& _messages;
    const PresenceView* _presence = nullptr;
};
