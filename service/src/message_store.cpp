/*
 * Stores direct and group messages and renders them as JSON for REST and socket replies. Every
 * read goes through kSelect, which joins the sender's user columns under s_ aliases that senderOf
 * turns back into a user row. Direct conversations are filtered by kDirectWhere with the five
 * binds from directBinds, which also drops what the viewer hid; group reads filter on group_id
 * only. create uses the client's temp id as an idempotence key and indexes the text in
 * messages_fts, which search queries. Status moves from sent to delivered to read through
 * markDelivered and markRead.
 */
#include "message_store.h"

#include "clock.h"
#include "json_forms.h"
#include "presence_view.h"

#include <QRegularExpression>

namespace {

// The trailing space lets callers append "WHERE" directly.
const QString kSelect = QStringLiteral(
    "SELECT m.*, u.email AS s_email, u.first_name AS s_first_name, u.last_name AS s_last_name, "
    "u.avatar_url AS s_avatar_url, u.last_seen AS s_last_seen FROM messages m "
    "JOIN users u ON u.id = m.sender_id ");

// Direct conversation between ?1 (viewer) and ?2 (other), without what the viewer hid.
const QString kDirectWhere = QStringLiteral(
    "m.group_id IS NULL AND ((m.sender_id = ? AND m.receiver_id = ?) OR "
    "(m.sender_id = ? AND m.receiver_id = ?)) AND NOT EXISTS (SELECT 1 FROM hidden_messages h "
    "WHERE h.message_id = m.id AND h.user_id = ?)");

QVariantList directBinds(qint64 viewer, qint64 other) {
    // The order follows kDirectWhere's placeholders: the pair one way, then the other way, then
    // the viewer for the hidden check.
    return {viewer, other, other, viewer, viewer};
}

// Rebuilds a user row from the s_ columns so userMini and fullName can read their usual keys. It
// only works on rows fetched with kSelect.
Row senderOf(const Row& m) {
    return Row{{"id", m.value("sender_id")},
               {"email", m.value("s_email")},
               {"first_name", m.value("s_first_name")},
               {"last_name", m.value("s_last_name")},
               {"avatar_url", m.value("s_avatar_url")},
               {"last_seen", m.value("s_last_seen")}};
}

const QRegularExpression& linkPattern() {
    // A match stops at whitespace, angle brackets or a double quote, so trailing punctuation such
    // as a final period stays in the match.
    static const QRegularExpression re(QStringLiteral("https?://[^\\s<>\"]+"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

} // namespace

MessageStore::MessageStore(Database& db, const Clock& clock) : _db(db), _clock(clock) {}

bool MessageStore::online(qint64 id) const {
    // Without a presence view, every user reads as offline.
    return _presence && _presence->isOnline(id);
}

std::optional<Row> MessageStore::find(qint64 id) {
    return _db.one(kSelect + QStringLiteral("WHERE m.id = ?"), {id});
}

std::optional<Row> MessageStore::create(const NewMessage& m, bool* created) {
    // *created stays false on every path that does not insert a new row.
    if (created)
        *created = false;
    // Empty strings and zero ids are stored as NULL. The conflict target covers only rows whose
    // temp_id is not NULL, so messages without a temp id never collide.
    auto nullIfEmpty = [](const QString& s) { return s.isEmpty() ? QVariant() : QVariant(s); };
    auto nullIfZero = [](qint64 v) { return v == 0 ? QVariant() : QVariant(v); };
    const qint64 id = _db.insert(
        QStringLiteral(
            "INSERT INTO messages (workspace_id, sender_id, receiver_id, group_id, content, "
            "media_url, media_type, media_name, reply_to_id, forwarded_from_id, forwarded, "
            "temp_id, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT (sender_id, temp_id) WHERE temp_id IS NOT NULL DO NOTHING"),
        {m.workspaceId, m.senderId, nullIfZero(m.receiverId), nullIfZero(m.groupId),
         m.content.isNull() ? QStringLiteral("") : m.content, nullIfEmpty(m.mediaUrl),
         nullIfEmpty(m.mediaType), nullIfEmpty(m.mediaName), nullIfZero(m.replyToId),
         nullIfZero(m.forwardedFromId), m.forwardedFromId ? 1 : 0, nullIfEmpty(m.tempId),
         _clock.nowIso()});
    // Nothing inserted with a temp id means the sender used it before: answer that message.
    // Inserting first and looking up only then costs one statement per message, not two.
    if (_db.changes() == 0) {
        // Without a temp id, a zero change count means nothing was inserted, and there is nothing
        // earlier to answer.
        if (m.tempId.isEmpty())
            return std::nullopt;
        // A resend with the same temp id gets the original message back while *created stays
        // false.
        return _db.one(kSelect + QStringLiteral("WHERE m.sender_id = ? AND m.temp_id = ?"),
                       {m.senderId, m.tempId});
    }
    if (id <= 0)
        return std::nullopt;
    // Indexed here rather than by a trigger: see schema step 4.
    _db.exec(QStringLiteral("INSERT INTO messages_fts (rowid, content) VALUES (?, ?)"),
             {id, m.content.isNull() ? QStringLiteral("") : m.content});
    if (created)
        *created = true;
    return find(id);
}

bool MessageStore::visibleTo(const Row& m, qint64 userId) {
    const qint64 id = m.value("id").toLongLong();
    // For group messages, only current membership decides; hidden_messages is not consulted here.
    if (!m.value("group_id").isNull()) {
        return _db.scalar(
                      QStringLiteral("SELECT COUNT(*) FROM group_members WHERE group_id = ? AND "
                                     "user_id = ?"),
                      {m.value("group_id"), userId})
                   .toInt() > 0;
    }
    // For direct messages, the user must be the sender or the receiver and must not have hidden
    // the message.
    if (m.value("sender_id").toLongLong() != userId &&
        m.value("receiver_id").toLongLong() != userId)
        return false;
    return _db.scalar(
                  QStringLiteral("SELECT COUNT(*) FROM hidden_messages WHERE message_id = ? AND "
                                 "user_id = ?"),
                  {id, userId})
               .toInt() == 0;
}

QJsonArray MessageStore::reactions(qint64 messageId) {
    QJsonArray out;
    // A list keeps the order in which each emoji was first used; an object would sort them.
    for (const auto& r : _db.all(QStringLiteral("SELECT emoji, user_id FROM reactions WHERE "
                                                "message_id = ? ORDER BY created_at, rowid"),
                                 {messageId}))
        out.append(QJsonObject{{"emoji", r.value("emoji").toString()},
                               {"user_id", r.value("user_id").toLongLong()}});
    return out;
}

QJsonValue MessageStore::replyTo(const Row& m) {
    // The answer is null both when the message is no reply and when the original row cannot be
    // found.
    if (m.value("reply_to_id").isNull())
        return QJsonValue::Null;
    const auto r = find(m.value("reply_to_id").toLongLong());
    if (!r)
        return QJsonValue::Null;
    // An original deleted for everyone still shows its id and sender name, but no text or media.
    const bool gone = JsonForms::flag(r->value("deleted_for_everyone"));
    return QJsonObject{
        {"id", r->value("id").toLongLong()},
        {"content", gone ? QString() : r->value("content").toString()},
        {"sender_name", JsonForms::fullName(senderOf(*r))},
        {"media_type", gone ? QJsonValue() : JsonForms::text(r->value("media_type"))},
        {"media_name", gone ? QJsonValue() : JsonForms::text(r->value("media_name"))}};
}

QJsonValue MessageStore::forwardedFrom(const Row& m) {
    // When forwarded is set but forwarded_from_id is NULL or finds nothing, an empty object is
    // returned rather than null, so restForm still adds forwarded_from.
    if (!JsonForms::flag(m.value("forwarded")))
        return QJsonValue::Null;
    QJsonObject from;
    if (!m.value("forwarded_from_id").isNull()) {
        if (const auto o = find(m.value("forwarded_from_id").toLongLong())) {
            from.insert("id", o->value("id").toLongLong());
            from.insert("sender_name", JsonForms::fullName(senderOf(*o)));
        }
    }
    return from;
}

// Fills the fields both forms share. is_mine compares the sender with the viewer, and ids stored
// as NULL come out as JSON null.
static void fillCommon(QJsonObject& o, const Row& m, qint64 viewerId) {
    const bool gone = JsonForms::flag(m.value("deleted_for_everyone"));
    o.insert("id", m.value("id").toLongLong());
    o.insert("receiver_id", JsonForms::integerOrNull(m.value("receiver_id")));
    o.insert("group_id", JsonForms::integerOrNull(m.value("group_id")));
    // A message deleted for everyone keeps only its frame: no text, no attachment.
    o.insert("content", gone ? QString() : m.value("content").toString());
    o.insert("media_url", gone ? QJsonValue() : JsonForms::text(m.value("media_url")));
    o.insert("media_type", gone ? QJsonValue() : JsonForms::text(m.value("media_type")));
    o.insert("media_name", gone ? QJsonValue() : JsonForms::text(m.value("media_name")));
    o.insert("status", m.value("status").toString());
    o.insert("is_mine", m.value("sender_id").toLongLong() == viewerId);
    o.insert("is_edited", JsonForms::flag(m.value("is_edited")));
    o.insert("deleted_for_everyone", gone);
    o.insert("forwarded", JsonForms::flag(m.value("forwarded")));
    o.insert("created_at", m.value("created_at").toString());
}

// The REST form carries the full sender record with its online flag, and forwarded_from only when
// forwarded is set.
QJsonObject MessageStore::restForm(const Row& m, qint64 viewerId) {
    QJsonObject o;
    fillCommon(o, m, viewerId);
    const Row sender = senderOf(m);
    o.insert("sender", JsonForms::userMini(sender, online(sender.value("id").toLongLong())));
    o.insert("sender_id", m.value("sender_id").toLongLong());
    o.insert("reply_to", replyTo(m));
    const auto from = forwardedFrom(m);
    if (!from.isNull())
        o.insert("forwarded_from", from);
    o.insert("reactions", reactions(m.value("id").toLongLong()));
    return o;
}

// The socket form carries a flat sender name and avatar. date_label is the first ten characters of
// created_at, the date part of an ISO stamp. justStored skips the reactions query, since a new
// message has none.
QJsonObject MessageStore::wsForm(const Row& m, qint64 viewerId, bool justStored) {
    QJsonObject o;
    fillCommon(o, m, viewerId);
    const Row sender = senderOf(m);
    o.insert("sender_id", m.value("sender_id").toLongLong());
    o.insert("sender_name", JsonForms::fullName(sender));
    o.insert("sender_avatar", JsonForms::text(sender.value("avatar_url")));
    o.insert("reply_to", replyTo(m));
    o.insert("date_label", m.value("created_at").toString().left(10));
    o.insert("reactions", justStored ? QJsonArray() : reactions(m.value("id").toLongLong()));
    return o;
}

// A compact form for conversation lists. It hides text and media of a deleted message but still
// reports who sent it and when.
QJsonObject MessageStore::lastMessageSummary(const Row& m) {
    const bool gone = JsonForms::flag(m.value("deleted_for_everyone"));
    return QJsonObject{{"id", m.value("id").toLongLong()},
                       {"content", gone ? QString() : m.value("content").toString()},
                       {"media_type", gone ? QJsonValue() : JsonForms::text(m.value("media_type"))},
                       {"sender_id", m.value("sender_id").toLongLong()},
                       {"sender_name", JsonForms::fullName(senderOf(m))},
                       {"is_deleted", gone},
                       {"created_at", m.value("created_at").toString()}};
}

MessagePage MessageStore::page(const QString& where, const QVariantList& binds, int limit,
                               qint64 beforeId, qint64 aroundId) {
    MessagePage p;
    if (aroundId > 0) {
        // Around mode with limit 20 and aroundId 100: olderWanted is 11, and up to 12 rows with id
        // ≤ 100 are read newest first. If 12 come back, hasMoreBefore is set and the oldest is
        // dropped. newerWanted is then 9, so up to 10 rows with id > 100 are read. The result is
        // 11 older rows reversed plus 9 newer, 20 rows in ascending order.
        const int olderWanted = limit / 2 + 1; // the anchor plus half a page before it
        auto older = _db.all(kSelect + QStringLiteral("WHERE ") + where +
                                 QStringLiteral(" AND m.id <= ? ORDER BY m.id DESC LIMIT ?"),
                             binds + QVariantList{aroundId, olderWanted + 1});
        p.hasMoreBefore = older.size() > olderWanted;
        if (p.hasMoreBefore)
            older.removeLast();
        // If fewer older rows exist, the newer side takes up the slack; 4 older rows leave room
        // for 16 newer.
        const int newerWanted = limit - int(older.size());
        auto newer = _db.all(kSelect + QStringLiteral("WHERE ") + where +
                                 QStringLiteral(" AND m.id > ? ORDER BY m.id ASC LIMIT ?"),
                             binds + QVariantList{aroundId, newerWanted + 1});
        p.hasMoreAfter = newer.size() > newerWanted;
        if (p.hasMoreAfter)
            newer.removeLast();
        std::reverse(older.begin(), older.end());
        p.rows = older + newer;
        return p;
    }
    // Plain mode returns the newest page, or the page strictly before beforeId; hasMoreAfter stays
    // false.
    QString sql = kSelect + QStringLiteral("WHERE ") + where;
    QVariantList b = binds;
    if (beforeId > 0) {
        sql += QStringLiteral(" AND m.id < ?");
        b.append(beforeId);
    }
    sql += QStringLiteral(" ORDER BY m.id DESC LIMIT ?");
    // One extra row probes for more. With limit 50, getting 51 rows sets hasMoreBefore, and the
    // 51st, the oldest, is dropped before the rows are put in ascending order.
    b.append(limit + 1);
    auto rows = _db.all(sql, b);
    p.hasMoreBefore = rows.size() > limit;
    if (p.hasMoreBefore)
        rows.removeLast();
    std::reverse(rows.begin(), rows.end());
    p.rows = rows;
    return p;
}

MessagePage MessageStore::directPage(qint64 viewerId, qint64 otherId, int limit, qint64 beforeId,
                                     qint64 aroundId) {
    return page(kDirectWhere, directBinds(viewerId, otherId), limit, beforeId, aroundId);
}

MessagePage MessageStore::groupPage(qint64 groupId, int limit, qint64 beforeId, qint64 aroundId) {
    return page(QStringLiteral("m.group_id = ?"), {groupId}, limit, beforeId, aroundId);
}

QJsonObject MessageStore::pageJson(const MessagePage& p, qint64 viewerId) {
    QJsonArray list;
    for (const auto& m : p.rows)
        list.append(restForm(m, viewerId));
    // has_more repeats has_more_before.
    return QJsonObject{{"messages", list},
                       {"has_more", p.hasMoreBefore},
                       {"has_more_before", p.hasMoreBefore},
                       {"has_more_after", p.hasMoreAfter}};
}

bool MessageStore::inDirectConversation(qint64 messageId, qint64 viewerId, qint64 otherId) {
    // True only when the message belongs to this direct pair and the viewer has not hidden it.
    return _db.scalar(QStringLiteral("SELECT COUNT(*) FROM messages m WHERE m.id = ? AND ") +
                          kDirectWhere,
                      QVariantList{messageId} + directBinds(viewerId, otherId))
               .toInt() > 0;
}

QList<MessageStore::ContactRow> MessageStore::conversationsOf(qint64 viewerId) {
    QList<ContactRow> out;
    // Produces one row per partner with the id of the newest direct message the viewer has not
    // hidden, newest conversation first. A message to oneself gives a partner equal to the viewer.
    const auto partners =
        _db.all(QStringLiteral(
                    "SELECT CASE WHEN m.sender_id = ? THEN m.receiver_id ELSE m.sender_id END AS "
                    "partner, MAX(m.id) AS last_id FROM messages m WHERE m.group_id IS NULL AND "
                    "(m.sender_id = ? OR m.receiver_id = ?) AND NOT EXISTS (SELECT 1 FROM "
                    "hidden_messages h WHERE h.message_id = m.id AND h.user_id = ?) "
                    "GROUP BY partner ORDER BY last_id DESC"),
                {viewerId, viewerId, viewerId, viewerId});
    for (const auto& p : partners) {
        ContactRow c;
        c.partnerId = p.value("partner").toLongLong();
        // If the newest message cannot be fetched, lastMessage keeps its default value.
        if (const auto last = find(p.value("last_id").toLongLong()))
            c.lastMessage = *last;
        // Unread counts the partner's messages to the viewer that are not read and not deleted for
        // everyone; a conversation with oneself keeps 0.
        if (c.partnerId != viewerId)
            c.unread =
                _db.scalar(QStringLiteral("SELECT COUNT(*) FROM messages WHERE sender_id = ? "
                                          "AND receiver_id = ? AND status <> 'read' AND "
                                          "deleted_for_everyone = 0"),
                           {c.partnerId, viewerId})
                    .toInt();
        out.append(c);
    }
    return out;
}

std::optional<Row> MessageStore::lastGroupMessage(qint64 groupId) {
    return _db.one(kSelect + QStringLiteral("WHERE m.group_id = ? ORDER BY m.id DESC LIMIT 1"),
                   {groupId});
}

QList<qint64> MessageStore::markRead(qint64 readerId, qint64 senderId) {
    QList<qint64> ids;
    // Reading one's own messages changes nothing and reports no ids.
    if (readerId == senderId)
        return ids;
    for (const auto& r : _db.all(QStringLiteral("SELECT id FROM messages WHERE sender_id = ? AND "
                                                "receiver_id = ? AND status <> 'read' ORDER BY id"),
                                 {senderId, readerId}))
        ids.append(r.value("id").toLongLong());
    // The update stops at the highest id just selected, so a message arriving between the two
    // statements stays unread, matching the returned list.
    if (!ids.isEmpty())
        _db.exec(QStringLiteral("UPDATE messages SET status = 'read' WHERE sender_id = ? AND "
                                "receiver_id = ? AND status <> 'read' AND id <= ?"),
                 {senderId, readerId, ids.last()});
    return ids;
}

bool MessageStore::markDelivered(qint64 messageId) {
    // Only direct messages still at 'sent' move. The answer is true only when this call changed
    // the row, so a repeated delivery reports once.
    _db.exec(
        QStringLiteral("UPDATE messages SET status = 'delivered' WHERE id = ? AND status = 'sent' "
                       "AND group_id IS NULL"),
        {messageId});
    return _db.changes() == 1;
}

QList<Row> MessageStore::undeliveredTo(qint64 receiverId) {
    // Messages sent to oneself are excluded; rows come in ascending id order.
    return _db.all(QStringLiteral("SELECT id, sender_id FROM messages WHERE receiver_id = ? AND "
                                  "sender_id <> receiver_id AND status = 'sent' ORDER BY id"),
                   {receiverId});
}

bool MessageStore::edit(qint64 messageId, const QString& content) {
    // The answer is false for a message deleted for everyone and for an unknown id.
    _db.exec(QStringLiteral("UPDATE messages SET content = ?, is_edited = 1 WHERE id = ? AND "
                            "deleted_for_everyone = 0"),
             {content, messageId});
    return _db.changes() == 1;
}

bool MessageStore::deleteForEveryone(qint64 messageId) {
    // The row stays but its text is cleared. A second call changes nothing and returns false.
    _db.exec(
        QStringLiteral("UPDATE messages SET deleted_for_everyone = 1, content = '' WHERE id = ? "
                       "AND deleted_for_everyone = 0"),
        {messageId});
    if (_db.changes() == 1) {
        // Reactions are removed only when this call did the deleting.
        _db.exec(QStringLiteral("DELETE FROM reactions WHERE message_id = ?"), {messageId});
        return true;
    }
    return false;
}

void MessageStore::hideFor(qint64 messageId, qint64 userId) {
    // Hiding applies per user, and OR IGNORE makes repeating it harmless.
    _db.exec(
        QStringLiteral("INSERT OR IGNORE INTO hidden_messages (message_id, user_id) VALUES (?, ?)"),
        {messageId, userId});
}

void MessageStore::toggleReaction(qint64 messageId, qint64 userId, const QString& emoji) {
    // A toggle deletes first and inserts only if nothing was deleted. A user may keep several
    // different emoji on one message.
    _db.exec(
        QStringLiteral("DELETE FROM reactions WHERE message_id = ? AND user_id = ? AND emoji = ?"),
        {messageId, userId, emoji});
    if (_db.changes() == 0)
        _db.exec(
            QStringLiteral("INSERT INTO reactions (message_id, user_id, emoji, created_at) VALUES "
                           "(?, ?, ?, ?)"),
            {messageId, userId, emoji, _clock.nowIso()});
}

// A groupId above 0 selects the group; otherwise the direct pair with otherId. For kind, "image"
// also includes videos, "file" picks files, and any other value lists links.
QJsonArray MessageStore::sharedMedia(qint64 viewerId, qint64 otherId, qint64 groupId,
                                     const QString& kind, int limit) {
    QString where;
    QVariantList binds;
    if (groupId > 0) {
        where = QStringLiteral("m.group_id = ?");
        binds = {groupId};
    } else {
        where = kDirectWhere;
        binds = directBinds(viewerId, otherId);
    }
    where += QStringLiteral(" AND m.deleted_for_everyone = 0");
    if (kind == QLatin1String("image"))
        where += QStringLiteral(" AND m.media_type IN ('image', 'video')");
    else if (kind == QLatin1String("file"))
        where += QStringLiteral(" AND m.media_type = 'file'");
    else
        where += QStringLiteral(" AND (m.content LIKE '%http://%' OR m.content LIKE '%https://%')");
    QJsonArray out;
    for (const auto& m : _db.all(kSelect + QStringLiteral("WHERE ") + where +
                                     QStringLiteral(" ORDER BY m.id DESC LIMIT ?"),
                                 binds + QVariantList{limit})) {
        QJsonObject item{{"message_id", m.value("id").toLongLong()},
                         {"media_type", JsonForms::text(m.value("media_type"))},
                         {"media_name", JsonForms::text(m.value("media_name"))},
                         {"media_url", JsonForms::text(m.value("media_url"))},
                         {"content", m.value("content").toString()},
                         {"sender_id", m.value("sender_id").toLongLong()},
                         {"created_at", m.value("created_at").toString()}};
        // LIKE prefilters links before the LIMIT, and the regex then checks each row. Rows without
        // a match are skipped, so fewer than limit items can come back.
        if (kind == QLatin1String("link")) {
            const auto match = linkPattern().match(m.value("content").toString());
            if (!match.hasMatch())
                continue;
            item.insert("url", match.captured(0));
        }
        out.append(item);
    }
    return out;
}

QJsonArray MessageStore::search(qint64 viewerId, qint64 workspaceId, const QString& text, int limit,
                                qint64 onlyWithUserId) {
    // Every word becomes a quoted prefix term, so that user text never acts as query syntax.
    QStringList terms;
    for (QString word :
         text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        // Removing quotes keeps a word from closing its own term, so `he"llo wor` becomes
        // `"hello"* "wor"*`. The full-text MATCH reads space-separated terms as all required.
        word.remove(QLatin1Char('"'));
        if (!word.isEmpty())
            terms.append(QLatin1Char('"') + word + QStringLiteral("\"*"));
    }
    QJsonArray out;
    // Text of only whitespace returns an empty list without a query.
    if (terms.isEmpty())
        return out;
    QString sql =
        kSelect +
        QStringLiteral(
            "WHERE m.id IN (SELECT rowid FROM messages_fts WHERE messages_fts MATCH ?) AND "
            "m.workspace_id = ? "
            "AND m.deleted_for_everyone = 0 AND NOT EXISTS (SELECT 1 FROM hidden_messages h WHERE "
            "h.message_id = m.id AND h.user_id = ?) AND ");
    QVariantList binds{terms.join(QLatin1Char(' ')), workspaceId, viewerId};
    // onlyWithUserId narrows the search to one direct conversation. Otherwise it covers the
    // viewer's direct messages plus groups the viewer belongs to now.
    if (onlyWithUserId > 0) {
        sql += kDirectWhere;
        binds += directBinds(viewerId, onlyWithUserId);
    } else {
        sql +=
            QStringLiteral("((m.group_id IS NULL AND (m.sender_id = ? OR m.receiver_id = ?)) OR "
                           "m.group_id IN (SELECT group_id FROM group_members WHERE user_id = ?))");
        binds += QVariantList{viewerId, viewerId, viewerId};
    }
    sql += QStringLiteral(" ORDER BY m.id DESC LIMIT ?");
    binds.append(limit);
    for (const auto& m : _db.all(sql, binds)) {
        QJsonObject hit{{"message_id", m.value("id").toLongLong()},
                        {"content", m.value("content").toString()},
                        {"media_type", JsonForms::text(m.value("media_type"))},
                        {"sender_id", m.value("sender_id").toLongLong()},
                        {"sender_name", JsonForms::fullName(senderOf(m))},
                        {"created_at", m.value("created_at").toString()}};
        if (!m.value("group_id").isNull()) {
            // A group row that cannot be found gives an empty name.
            const auto g = _db.one(QStringLiteral("SELECT id, name FROM chat_groups WHERE id = ?"),
                                   {m.value("group_id")});
            hit.insert("conversation_type", QStringLiteral("group"));
            hit.insert("group", QJsonObject{{"id", m.value("group_id").toLongLong()},
                                            {"name", g ? g->value("name").toString() : QString()}});
        } else {
            const qint64 sender = m.value("sender_id").toLongLong();
            // For a message to oneself, other is the viewer.
            const qint64 other = sender == viewerId ? m.value("receiver_id").toLongLong() : sender;
            const auto u = _db.one(QStringLiteral("SELECT * FROM users WHERE id = ?"), {other});
            hit.insert("conversation_type", QStringLiteral("direct"));
            if (u)
                hit.insert("other_user",
                           QJsonObject{{"id", other},
                                       {"full_name", JsonForms::fullName(*u)},
                                       {"avatar_url", JsonForms::text(u->value("avatar_url"))}});
        }
        out.append(hit);
    }
    return out;
}
