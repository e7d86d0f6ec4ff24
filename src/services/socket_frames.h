#pragma once

#include "models/reaction_set.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

namespace selvarin {

// The client's socket frames, each written with its keys in the order the
// service documents (a reply's `reply_to_id` last, and only for a reply). The
// arguments follow the order of WebSocketService's typed send operations.
namespace frames {

QString ping(qint64 tsMs, bool idle);
QString sendMessage(const QString& content, qint64 receiverId, const QString& tempId,
                    std::optional<qint64> replyToId = std::nullopt);
QString sendGroupMessage(const QString& content, qint64 groupId, const QString& tempId,
                         std::optional<qint64> replyToId = std::nullopt);
QString typing(qint64 receiverId, bool isTyping);
QString groupTyping(qint64 groupId, bool isTyping);
QString editMessage(qint64 messageId, const QString& content);
QString editGroupMessage(qint64 messageId, const QString& content);
// `mode` is "everyone" or "me".
QString deleteMessage(qint64 messageId, const QString& mode);
// Groups have no delete-for-me: the mode is always "everyone".
QString deleteGroupMessage(qint64 messageId);
QString reactMessage(qint64 messageId, const QString& emoji, bool isGroup = false);
QString openedConversation(qint64 otherUserId);
QString callRing(qint64 calleeId, const QString& roomName, qint64 callId);
QString callAccept(qint64 callerId, const QString& roomName, qint64 callId);
QString callReject(qint64 callerId, qint64 callId);
QString callEnd(qint64 otherId, qint64 callId, const QString& roomName);

} // namespace frames

// How the handlers of server events read their fields. Three ways for ids:
// lenient (events that only locate something), strict (a wrong or missing value
// fails the frame) and compared (raw numeric equality, so a string never matches).
namespace wsread {

// An integer unchanged, a decimal string parsed, a real number truncated,
// anything else (including absence) nothing.
std::optional<qint64> lenientId(const QJsonObject& frame, const QString& key);
// A JSON integer that must be present; throws JsonTypeError otherwise.
qint64 requiredInt(const QJsonObject& frame, const QString& key);
QString requiredText(const QJsonObject& frame, const QString& key);
bool requiredBool(const QJsonObject& frame, const QString& key);
QJsonObject requiredObject(const QJsonObject& frame, const QString& key);
// True only when `raw` is a JSON number numerically equal to `id`.
bool idMatches(const QJsonValue& raw, qint64 id);
// Only the JSON value true counts.
bool isTrue(const QJsonObject& frame, const QString& key);
// Any JSON value as text: strings as they are, numbers and booleans as written,
// absent or null as empty.
QString anyText(const QJsonValue& value);

// The "message_status" event: nothing when the id or the status is missing.
struct StatusUpdate {
    qint64 messageId;
    QString status;
};
std::optional<StatusUpdate> messageStatus(const QJsonObject& frame);

// The "message_status_bulk" event: nothing when the list is missing or the
// status empty; ids that do not read as integers are skipped. A `message_ids`
// that is not a list throws.
struct BulkStatusUpdate {
    QList<qint64> messageIds;
    QString status;
};
std::optional<BulkStatusUpdate> messageStatusBulk(const QJsonObject& frame);

// The "typing" event of a direct conversation.
struct Typing {
    std::optional<qint64> senderId;
    bool isTyping;
};
Typing typing(const QJsonObject& frame);

// The "group_typing" event; every field but the name is required.
struct GroupTyping {
    qint64 groupId;
    qint64 senderId;
    QString senderName;
    bool isTyping;
};
GroupTyping groupTyping(const QJsonObject& frame);

// The "presence" event; nothing when there is no user id. A `last_seen` that
// is present but not a string throws, before anything is changed.
struct Presence {
    qint64 userId;
    bool isOnline;
    bool isIdle;
    std::optional<QString> lastSeen;
};
std::optional<Presence> presence(const QJsonObject& frame);

// A caller's display name split at single spaces: the first piece is the first
// name, the last piece the last name when there are two pieces or more.
struct PersonName {
    QString firstName;
    QString lastName;
};
PersonName splitCallerName(const QString& name);

// The "incoming_call" event.
struct IncomingCall {
    std::optional<qint64> callId;
    std::optional<QString> roomName;
    qint64 callerId;
    PersonName callerName;
    std::optional<QString> callerAvatar;
};
IncomingCall incomingCall(const QJsonObject& frame);

// The reaction events: the message id read as the event type asks and the set.
struct ReactionUpdate {
    std::optional<qint64> messageId;
    ReactionSet reactions;
};
// "message_reaction": the id read leniently.
ReactionUpdate messageReaction(const QJsonObject& frame);
// "group_message_reaction": an integer unchanged, otherwise its text parsed.
ReactionUpdate groupMessageReaction(const QJsonObject& frame);

} // namespace wsread

} // namespace selvarin
