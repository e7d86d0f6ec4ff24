/*
 * Keeps chat groups and their members in the database, running SQL through the shared Database.
 * create inserts the group and its first members in one nested transaction. The query methods
 * answer membership and admin checks by counting rows, and removeMember keeps an admin while
 * members remain. toJson builds the client view, taking the latest message from MessageStore and
 * online state from an optional presence view.
 */
#include "group_store.h"

#include "clock.h"
#include "json_forms.h"
#include "message_store.h"
#include "presence_view.h"

#include <QJsonArray>

GroupStore::GroupStore(Database& db, const Clock& clock, MessageStore& messages)
    : _db(db), _clock(clock), _messages(messages) {}

qint64 GroupStore::create(qint64 workspaceId, qint64 creatorId, const QString& name,
                          const QString& description, bool onlyAdminCanSend,
                          const QList<qint64>& members) {
    // begin nests inside any caller's transaction, so the group and its members land together; a
    // rollback here also ends a caller's outer transaction.
    _db.begin();
    const qint64 id = _db.insert(
        QStringLiteral(
            "INSERT INTO chat_groups (workspace_id, name, description, only_admin_can_send, "
            "created_by_id, created_at) VALUES (?, ?, ?, ?, ?, ?)"),
        {workspaceId, name, description.isEmpty() ? QVariant() : QVariant(description),
         onlyAdminCanSend ? 1 : 0, creatorId, _clock.nowIso()});
    if (id <= 0) {
        _db.rollback();
        return 0;
    }
    // The creator joins first and as the only admin; skipping creatorId in the loop keeps it from
    // being added a second time as a plain member.
    addMember(id, creatorId, true);
    for (qint64 m : members) {
        if (m != creatorId)
            addMember(id, m, false);
    }
    _db.commit();
    return id;
}

std::optional<Row> GroupStore::find(qint64 workspaceId, qint64 groupId) {
    // Scoped by workspace, so an id from another workspace is not found.
    return _db.one(QStringLiteral("SELECT * FROM chat_groups WHERE id = ? AND workspace_id = ?"),
                   {groupId, workspaceId});
}

bool GroupStore::isMember(qint64 groupId, qint64 userId) {
    // A failed query gives an invalid value whose toInt is 0, so an error reads as not a member.
    return _db.scalar(QStringLiteral(
                          "SELECT COUNT(*) FROM group_members WHERE group_id = ? AND user_id = ?"),
                      {groupId, userId})
               .toInt() > 0;
}

bool GroupStore::isAdmin(qint64 groupId, qint64 userId) {
    return _db.scalar(QStringLiteral("SELECT COUNT(*) FROM group_members WHERE group_id = ? AND "
                                     "user_id = ? AND is_admin = 1"),
                      {groupId, userId})
               .toInt() > 0;
}

QList<qint64> GroupStore::memberIds(qint64 groupId) {
    QList<qint64> ids;
    // Ordered by join time, with user id breaking ties, since members added by one create may
    // share a timestamp.
    for (const auto& r :
         _db.all(QStringLiteral("SELECT user_id FROM group_members WHERE group_id = ? "
                                "ORDER BY joined_at, user_id"),
                 {groupId}))
        ids.append(r.value("user_id").toLongLong());
    return ids;
}

QList<Row> GroupStore::groupsOf(qint64 userId) {
    // Most recently active first: the last message, or creation for a quiet group.
    return _db.all(
        QStringLiteral("SELECT g.* FROM chat_groups g JOIN group_members gm ON "
                       "gm.group_id = g.id WHERE gm.user_id = ? ORDER BY COALESCE((SELECT "
                       "MAX(created_at) FROM messages WHERE group_id = g.id), g.created_at) "
                       "DESC, g.id DESC"),
        {userId});
}

bool GroupStore::addMember(qint64 groupId, qint64 userId, bool admin) {
    _db.exec(QStringLiteral(
                 "INSERT OR IGNORE INTO group_members (group_id, user_id, is_admin, joined_at) "
                 "VALUES (?, ?, ?, ?)"),
             {groupId, userId, admin ? 1 : 0, _clock.nowIso()});
    // True only for a new row; when INSERT OR IGNORE skips the row, changes is 0.
    return _db.changes() == 1;
}

bool GroupStore::removeMember(qint64 groupId, qint64 userId) {
    _db.exec(QStringLiteral("DELETE FROM group_members WHERE group_id = ? AND user_id = ?"),
             {groupId, userId});
    // Zero changed rows means the user was not a member.
    if (_db.changes() != 1)
        return false;
    // A group is never left without an administrator while it has members: the longest-standing
    // member takes over.
    const int admins =
        _db.scalar(QStringLiteral("SELECT COUNT(*) FROM group_members WHERE group_id = ? "
                                  "AND is_admin = 1"),
                   {groupId})
            .toInt();
    // Example: if admin A leaves a group where B joined before C, no admin remains and B becomes
    // admin; if nobody is left, the subquery is NULL and nothing changes.
    if (admins == 0)
        _db.exec(
            QStringLiteral("UPDATE group_members SET is_admin = 1 WHERE group_id = ? AND user_id = "
                           "(SELECT user_id FROM group_members WHERE group_id = ? ORDER BY "
                           "joined_at, user_id LIMIT 1)"),
            {groupId, groupId});
    return true;
}

void GroupStore::update(qint64 groupId, const QString& name, const QString& description,
                        bool onlyAdminCanSend) {
    _db.exec(
        QStringLiteral("UPDATE chat_groups SET name = ?, description = ?, only_admin_can_send = ? "
                       "WHERE id = ?"),
        {name, description.isEmpty() ? QVariant() : QVariant(description), onlyAdminCanSend ? 1 : 0,
         groupId});
}

// Each call runs separate queries for the viewer's admin flag, the member count, the last message
// and, with withMembers, the member list.
QJsonObject GroupStore::toJson(const Row& g, qint64 viewerId, bool withMembers) {
    const qint64 id = g.value("id").toLongLong();
    QJsonObject o{{"id", id},
                  {"name", g.value("name").toString()},
                  {"description", JsonForms::text(g.value("description"))},
                  {"only_admin_can_send", JsonForms::flag(g.value("only_admin_can_send"))},
                  {"created_by_id", JsonForms::integerOrNull(g.value("created_by_id"))},
                  {"icon_url", JsonForms::text(g.value("icon_url"))},
                  {"is_admin", isAdmin(id, viewerId)},
                  {"member_count", _db.scalar(QStringLiteral("SELECT COUNT(*) FROM group_members "
                                                             "WHERE group_id = ?"),
                                              {id})
                                       .toInt()},
                  {"created_at", g.value("created_at").toString()}};
    if (const auto last = _messages.lastGroupMessage(id)) {
        o.insert("last_message", _messages.lastMessageSummary(*last));
        o.insert("last_at", last->value("created_at").toString());
    } else {
        o.insert("last_message", QJsonValue::Null);
        o.insert("last_at", QJsonValue::Null);
    }
    if (withMembers) {
        QJsonArray members;
        // Admins come first, then first names compared without case, then user id; the alias
        // member_admin gives the membership flag its own key in the row map.
        for (const auto& m :
             _db.all(QStringLiteral("SELECT u.*, gm.is_admin AS member_admin FROM "
                                    "group_members gm JOIN users u ON u.id = gm.user_id "
                                    "WHERE gm.group_id = ? ORDER BY gm.is_admin DESC, "
                                    "u.first_name COLLATE NOCASE, u.id"),
                     {id})) {
            const qint64 uid = m.value("id").toLongLong();
            members.append(QJsonObject{{"user_id", uid},
                                       {"name", JsonForms::fullName(m)},
                                       {"email", m.value("email").toString()},
                                       {"avatar_url", JsonForms::text(m.value("avatar_url"))},
                                       {"is_admin", JsonForms::flag(m.value("member_admin"))},
                                       {"is_online", _presence && _presence->isOnline(uid)}});
        }
        o.insert("members", members);
    }
    return o;
}
