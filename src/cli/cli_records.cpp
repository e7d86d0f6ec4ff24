/*
 * Turns the program's models into the JSON objects the command line prints. Every optional field
 * goes through orNull, so an absent value appears as a JSON null instead of being left out. Nested
 * records such as a last message reuse the same converters, while users come from the model's own
 * toJsonObject. The call state is read from the live call object, and its enum is written by name.
 */
#include "cli/cli_records.h"

#include "models/call_log.h"
#include "models/contact.h"
#include "models/group.h"
#include "models/message.h"
#include "models/message_search_result.h"
#include "providers/call_provider.h"

#include <QJsonArray>
#include <QMetaEnum>

namespace selvarin::cli {

namespace {

// An empty optional becomes JSON null and a present one is wrapped as its own value, so T must be
// a type QJsonValue can be built from.
template <typename T> QJsonValue orNull(const std::optional<T>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

} // namespace

QJsonObject recordJson(const LastMessage& last) {
    return {{"id", orNull(last.id)},
            {"content", orNull(last.content)},
            {"media_type", orNull(last.mediaType)},
            {"sender_id", orNull(last.senderId)},
            {"sender_name", orNull(last.senderName)},
            {"created_at", orNull(last.createdAt)}};
}

QJsonObject recordJson(const Contact& contact) {
    // Starts from the user's own JSON form and adds the conversation fields on top; insert
    // replaces any key of the same name the user object already had.
    QJsonObject out = contact.user.toJsonObject();
    out.insert("full_name", contact.user.fullName().trimmed());
    out.insert("unread", contact.unread);
    out.insert("last_at", orNull(contact.lastAt));
    // A missing last message is null rather than an empty object, so a script can test it
    // directly.
    out.insert("last_message", contact.lastMessage ? QJsonValue(recordJson(*contact.lastMessage))
                                                   : QJsonValue(QJsonValue::Null));
    return out;
}

QJsonObject recordJson(const Group& group) {
    // Members keep the order the group holds them in, each reduced to these five fields.
    QJsonArray members;
    for (const GroupMember& m : group.members)
        members.append(QJsonObject{{"user_id", m.userId},
                                   {"name", m.name},
                                   {"email", m.email},
                                   {"is_admin", m.isAdmin},
                                   {"is_online", m.isOnline}});
    return {{"id", group.id},
            {"name", group.name},
            {"description", orNull(group.description)},
            {"only_admin_can_send", group.onlyAdminCanSend},
            {"is_admin", group.isAdmin},
            {"member_count", group.memberCount},
            {"members", members},
            {"last_at", orNull(group.lastAt)},
            {"last_message", group.lastMessage ? QJsonValue(recordJson(*group.lastMessage))
                                               : QJsonValue(QJsonValue::Null)},
            {"created_at", orNull(group.createdAt)}};
}

QJsonObject recordJson(const ChatMessage& message) {
    QJsonObject reactions;
    // Reactions become an object keyed by emoji, each holding the ids of the users who reacted
    // with it; a message without reactions gives an empty object, not null.
    for (const auto& [emoji, users] : message.reactions().entries()) {
        QJsonArray ids;
        for (qint64 id : users)
            ids.append(id);
        reactions.insert(emoji, ids);
    }
    return {{"id", message.id()},
            {"sender_id", orNull(message.senderId())},
            {"sender_name", orNull(message.senderName())},
            {"receiver_id", orNull(message.receiverId())},
            {"group_id", orNull(message.groupId())},
            {"content", message.content()},
            {"media_url", orNull(message.mediaUrl())},
            {"media_type", orNull(message.mediaType())},
            {"media_name", orNull(message.mediaName())},
            {"status", message.status()},
            {"is_edited", message.isEdited()},
            {"deleted_for_everyone", message.deletedForEveryone()},
            {"reply_to_id",
             message.replyTo() ? QJsonValue(message.replyTo()->id) : QJsonValue(QJsonValue::Null)},
            {"forwarded", message.forwardedFrom().has_value()},
            {"reactions", reactions},
            {"created_at", message.createdAt()}};
}

QJsonObject recordJson(const MessageSearchResult& hit) {
    // The group fields and the other-user fields are both always present; the unset ones are null,
    // and is_group tells the two kinds of hit apart.
    return {{"message_id", hit.messageId},
            {"content", hit.content},
            {"media_type", orNull(hit.mediaType)},
            {"sender_id", orNull(hit.senderId)},
            {"sender_name", orNull(hit.senderName)},
            {"created_at", orNull(hit.createdAt)},
            {"is_group", hit.isGroup},
            {"other_user_id", orNull(hit.otherUserId)},
            {"other_user_name", orNull(hit.otherUserName)},
            {"group_id", orNull(hit.groupId)},
            {"group_name", orNull(hit.groupName)},
            {"title", hit.title()}};
}

// duration is null when unknown, while duration_formatted always carries the log's own formatted
// text.
QJsonObject recordJson(const CallLog& log) {
    return {{"id", log.id},
            {"status", log.status},
            {"direction", log.direction},
            {"other_user", log.otherUser.toJsonObject()},
            {"duration", orNull(log.duration)},
            {"duration_formatted", log.durationFormatted()}};
}

QJsonObject callStateJson(const CallProvider& calls) {
    // The state is printed by its enum key name, read through Qt's meta-object data; a value with
    // no key gives an empty text.
    const QMetaEnum states = QMetaEnum::fromType<CallProvider::CallState>();
    return {{"state", QString::fromLatin1(states.valueToKey(int(calls.state())))},
            {"call_id", orNull(calls.callId())},
            {"room_name", orNull(calls.roomName())},
            {"other_user", calls.otherUser() ? QJsonValue(calls.otherUser()->toJsonObject())
                                             : QJsonValue(QJsonValue::Null)},
            {"error", orNull(calls.error())},
            {"media_connected", calls.mediaConnected()}};
}

} // namespace selvarin::cli
