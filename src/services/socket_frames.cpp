/*
 * The frames half builds outgoing socket messages as JSON text. Each starts with an "action" key,
 * followed by its fields in a fixed order through OrderedJsonWriter. The wsread half pulls typed
 * values from incoming frames, at three levels of strictness. The required readers throw
 * JsonTypeError on a missing or mistyped key. The lenient ones yield an empty optional or a false.
 * Some frame parsers return nullopt for a frame they cannot use instead of throwing.
 */
#include "services/socket_frames.h"

#include "core/json.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace selvarin {

namespace frames {

namespace {

// Every frame is started here, so "action" is always its first key.
OrderedJsonWriter action(const char* name) {
    OrderedJsonWriter w;
    w.add(QStringLiteral("action"), QString::fromLatin1(name));
    return w;
}

// Ids go out as JSON integers; a double holds every id the service issues.
QJsonValue id(qint64 v) {
    return QJsonValue(v);
}

QString textMessage(const char* name, const char* targetKey, qint64 target, const QString& content,
                    const QString& tempId, std::optional<qint64> replyToId) {
    OrderedJsonWriter w = action(name);
    // targetKey picks receiver_id or group_id, so both send frames share one layout: action,
    // target, content, temp_id, then the optional reply_to_id.
    w.add(QString::fromLatin1(targetKey), id(target))
        .add(QStringLiteral("content"), content)
        .add(QStringLiteral("temp_id"), tempId);
    // When the message is not a reply, reply_to_id is left out entirely rather than sent as null.
    if (replyToId)
        w.add(QStringLiteral("reply_to_id"), id(*replyToId));
    return w.toString();
}

} // namespace

QString ping(qint64 tsMs, bool idle) {
    // ts goes through id() so that it is written as a JSON integer, like the ids.
    return action("ping")
        .add(QStringLiteral("ts"), id(tsMs))
        .add(QStringLiteral("idle"), idle)
        .toString();
}

QString sendMessage(const QString& content, qint64 receiverId, const QString& tempId,
                    std::optional<qint64> replyToId) {
    return textMessage("send_message", "receiver_id", receiverId, content, tempId, replyToId);
}

QString sendGroupMessage(const QString& content, qint64 groupId, const QString& tempId,
                         std::optional<qint64> replyToId) {
    return textMessage("send_group_message", "group_id", groupId, content, tempId, replyToId);
}

QString typing(qint64 receiverId, bool isTyping) {
    return action("typing")
        .add(QStringLiteral("receiver_id"), id(receiverId))
        .add(QStringLiteral("is_typing"), isTyping)
        .toString();
}

QString groupTyping(qint64 groupId, bool isTyping) {
    return action("group_typing")
        .add(QStringLiteral("group_id"), id(groupId))
        .add(QStringLiteral("is_typing"), isTyping)
        .toString();
}

QString editMessage(qint64 messageId, const QString& content) {
    return action("edit_message")
        .add(QStringLiteral("message_id"), id(messageId))
        .add(QStringLiteral("content"), content)
        .toString();
}

QString editGroupMessage(qint64 messageId, const QString& content) {
    return action("edit_group_message")
        .add(QStringLiteral("message_id"), id(messageId))
        .add(QStringLiteral("content"), content)
        .toString();
}

QString deleteMessage(qint64 messageId, const QString& mode) {
    return action("delete_message")
        .add(QStringLiteral("message_id"), id(messageId))
        .add(QStringLiteral("mode"), mode)
        .toString();
}

// Group deletes always send mode "everyone". deleteMessage takes the mode from its caller.
QString deleteGroupMessage(qint64 messageId) {
    return action("delete_group_message")
        .add(QStringLiteral("message_id"), id(messageId))
        .add(QStringLiteral("mode"), QStringLiteral("everyone"))
        .toString();
}

QString reactMessage(qint64 messageId, const QString& emoji, bool isGroup) {
    // One builder serves both kinds, and isGroup chooses the action name.
    return action(isGroup ? "react_group_message" : "react_message")
        .add(QStringLiteral("message_id"), id(messageId))
        .add(QStringLiteral("emoji"), emoji)
        .toString();
}

QString openedConversation(qint64 otherUserId) {
    return action("opened_conversation")
        .add(QStringLiteral("other_user_id"), id(otherUserId))
        .toString();
}

QString callRing(qint64 calleeId, const QString& roomName, qint64 callId) {
    return action("call_ring")
        .add(QStringLiteral("callee_id"), id(calleeId))
        .add(QStringLiteral("room_name"), roomName)
        .add(QStringLiteral("call_id"), id(callId))
        .toString();
}

QString callAccept(qint64 callerId, const QString& roomName, qint64 callId) {
    return action("call_accept")
        .add(QStringLiteral("caller_id"), id(callerId))
        .add(QStringLiteral("room_name"), roomName)
        .add(QStringLiteral("call_id"), id(callId))
        .toString();
}

QString callReject(qint64 callerId, qint64 callId) {
    return action("call_reject")
        .add(QStringLiteral("caller_id"), id(callerId))
        .add(QStringLiteral("call_id"), id(callId))
        .toString();
}

QString callEnd(qint64 otherId, qint64 callId, const QString& roomName) {
    return action("call_end")
        .add(QStringLiteral("other_id"), id(otherId))
        .add(QStringLiteral("call_id"), id(callId))
        .add(QStringLiteral("room_name"), roomName)
        .toString();
}

} // namespace frames

namespace wsread {

namespace {

// Marked noreturn so the required readers can dereference the optional after the check without
// another return path.
[[noreturn]] void missing(const QString& key, const char* expected) {
    throw JsonTypeError(key, QString::fromLatin1(expected));
}

} // namespace

// Returns an empty optional for anything json::lenientInt does not accept, instead of throwing.
std::optional<qint64> lenientId(const QJsonObject& frame, const QString& key) {
    return json::lenientInt(frame.value(key));
}

// Throws JsonTypeError when json::optInteger yields no value for the key.
qint64 requiredInt(const QJsonObject& frame, const QString& key) {
    const auto v = json::optInteger(frame, key);
    if (!v)
        missing(key, "an integer");
    return *v;
}

QString requiredText(const QJsonObject& frame, const QString& key) {
    const auto v = json::optText(frame, key);
    if (!v)
        missing(key, "a text");
    return *v;
}

bool requiredBool(const QJsonObject& frame, const QString& key) {
    // Throws when json::isNullish reports the key. Otherwise json::boolean gives the value.
    if (json::isNullish(frame, key))
        missing(key, "a boolean");
    return json::boolean(frame, key);
}

QJsonObject requiredObject(const QJsonObject& frame, const QString& key) {
    const auto v = json::optObject(frame, key);
    if (!v)
        missing(key, "an object");
    return *v;
}

bool idMatches(const QJsonValue& raw, qint64 id) {
    // Only a JSON number can match. An id sent as the text "42" never equals 42.
    return raw.isDouble() && raw.toDouble() == double(id);
}

bool isTrue(const QJsonObject& frame, const QString& key) {
    const QJsonValue v = frame.value(key);
    // Only a real JSON true counts. The text "true" or the number 1 reads as false.
    return v.isBool() && v.toBool();
}

// Strings pass through unchanged, booleans become "true" or "false", and numbers, arrays and
// objects become compact JSON. Null and undefined give an empty text.
QString anyText(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
    case QJsonValue::Array:
    case QJsonValue::Object: {
        // QJsonDocument cannot hold a bare number, so the value is wrapped in a one-element array
        // and the brackets are cut off. For example, 42 serializes as [42], size 4, and mid(1, 2)
        // keeps 42.
        const QByteArray one = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(one.mid(1, one.size() - 2));
    }
    default:
        return {};
    }
}

std::optional<StatusUpdate> messageStatus(const QJsonObject& frame) {
    const auto id = lenientId(frame, QStringLiteral("message_id"));
    const QString status = json::text(frame, QStringLiteral("status"));
    // A frame without a readable id, or with an empty status, is dropped instead of throwing.
    if (!id || status.isEmpty())
        return std::nullopt;
    return StatusUpdate{*id, status};
}

std::optional<BulkStatusUpdate> messageStatusBulk(const QJsonObject& frame) {
    // hasList tells a missing list, which drops the frame, from an empty one, which gives an
    // update with no ids.
    const bool hasList = !json::isNullish(frame, QStringLiteral("message_ids"));
    const QJsonArray list = json::array(frame, QStringLiteral("message_ids"));
    const QString status = json::text(frame, QStringLiteral("status"));
    if (!hasList || status.isEmpty())
        return std::nullopt;
    BulkStatusUpdate out{{}, status};
    // Entries that json::lenientInt rejects are skipped, and the rest are kept.
    for (const QJsonValue& v : list)
        if (const auto id = json::lenientInt(v))
            out.messageIds.append(*id);
    return out;
}

// Lenient throughout: the sender id may be empty, and any is_typing other than true reads as
// false. groupTyping throws on the same gaps.
Typing typing(const QJsonObject& frame) {
    return Typing{lenientId(frame, QStringLiteral("sender_id")),
                  isTrue(frame, QStringLiteral("is_typing"))};
}

GroupTyping groupTyping(const QJsonObject& frame) {
    GroupTyping out;
    out.groupId = requiredInt(frame, QStringLiteral("group_id"));
    out.senderId = requiredInt(frame, QStringLiteral("sender_id"));
    out.senderName = json::text(frame, QStringLiteral("sender_name"));
    out.isTyping = requiredBool(frame, QStringLiteral("is_typing"));
    return out;
}

std::optional<Presence> presence(const QJsonObject& frame) {
    const auto user = lenientId(frame, QStringLiteral("user_id"));
    if (!user)
        return std::nullopt;
    Presence out;
    out.userId = *user;
    out.lastSeen = json::optText(frame, QStringLiteral("last_seen"));
    out.isOnline = isTrue(frame, QStringLiteral("is_online"));
    // The user is idle when is_idle is true or when state reads "idle" in any letter case, such as
    // "IDLE". anyText lets a non-text state be compared without throwing.
    out.isIdle = isTrue(frame, QStringLiteral("is_idle")) ||
                 anyText(frame.value(QStringLiteral("state"))).toLower() == u"idle";
    return out;
}

PersonName splitCallerName(const QString& name) {
    // Splits on single spaces. The first piece is the first name and the last piece the last name,
    // and any middle pieces are dropped, so "a b c" gives a and c. A one-word name leaves lastName
    // at its default. An empty name still splits into one empty piece, so first() always has an
    // element.
    const QStringList pieces = name.split(u' ');
    PersonName out;
    out.firstName = pieces.first();
    if (pieces.size() >= 2)
        out.lastName = pieces.last();
    return out;
}

IncomingCall incomingCall(const QJsonObject& frame) {
    IncomingCall out;
    out.callId = json::optInteger(frame, QStringLiteral("call_id"));
    out.roomName = json::optText(frame, QStringLiteral("room_name"));
    out.callerId = json::integer(frame, QStringLiteral("caller_id"));
    // caller_name goes through anyText, so a number or a missing value becomes text instead of
    // throwing.
    out.callerName = splitCallerName(anyText(frame.value(QStringLiteral("caller_name"))));
    out.callerAvatar = json::optText(frame, QStringLiteral("caller_avatar"));
    return out;
}

ReactionUpdate messageReaction(const QJsonObject& frame) {
    // lenientId leaves the id empty when it cannot be read, and ReactionSet::fromJson reads the
    // reactions.
    return ReactionUpdate{lenientId(frame, QStringLiteral("message_id")),
                          ReactionSet::fromJson(frame.value(QStringLiteral("reactions")))};
}

ReactionUpdate groupMessageReaction(const QJsonObject& frame) {
    const QJsonValue raw = frame.value(QStringLiteral("message_id"));
    std::optional<qint64> id;
    // Unlike messageReaction, this also accepts the id as decimal text with spaces around it, so "
    // 17 " gives 17. Any other text leaves the id empty.
    if (json::isInteger(raw)) {
        id = qint64(raw.toDouble());
    } else if (raw.isString()) {
        bool ok = false;
        const qint64 n = raw.toString().trimmed().toLongLong(&ok, 10);
        if (ok)
            id = n;
    }
    return ReactionUpdate{id, ReactionSet::fromJson(frame.value(QStringLiteral("reactions")))};
}

} // namespace wsread

} // namespace selvarin
