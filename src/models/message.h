#pragma once

#include "models/reaction_set.h"
#include "models/user_mini.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSharedDataPointer>
#include <QString>
#include <optional>

namespace selvarin {

class Clock;

// The message a reply quotes.
struct ReplyTo {
    qint64 id = 0;
    std::optional<QString> content;
    std::optional<QString> senderName;
    std::optional<QString> mediaType;
    std::optional<QString> mediaName;

    static ReplyTo fromJson(const QJsonObject& json);
    bool operator==(const ReplyTo&) const = default;
};

// Present on a forwarded message; the name of whoever first wrote it when the
// service tells us.
struct ForwardedFrom {
    std::optional<QString> senderName;

    static ForwardedFrom fromJson(const QJsonObject& json);
    bool operator==(const ForwardedFrom&) const = default;
};

class ChatMessageData;

// The named arguments of ChatMessage::optimistic.
struct OptimisticMessageArgs {
    std::optional<QString> createdAt = std::nullopt; // now, local, without zone, when absent
    std::optional<qint64> groupId = std::nullopt;
    bool isSending = true;
    std::optional<QString> mediaName = std::nullopt;
    std::optional<QString> mediaType = std::nullopt;
    std::optional<QString> mediaUrl = std::nullopt; // the local file of an upload in progress
    std::optional<qint64> receiverId = std::nullopt;
    std::optional<ReplyTo> replyTo = std::nullopt;
    QString status = QStringLiteral("sending");
};

// What ChatMessage::copyWith may change; an absent field keeps its value, so a copy can
// never clear one.
struct ChatMessageChanges {
    std::optional<QDateTime> clientCreatedAt = std::nullopt;
    std::optional<QString> content = std::nullopt;
    std::optional<bool> deletedForEveryone = std::nullopt;
    std::optional<bool> isEdited = std::nullopt;
    std::optional<ReactionSet> reactions = std::nullopt;
    std::optional<QString> status = std::nullopt;
    std::optional<double> uploadProgress = std::nullopt;
};

// One message, direct or group, from a history page, a socket event, or made
// locally before the service confirmed it. An immutable value: every change
// is a changed copy. The fields sit behind one shared pointer, so that copying
// a message (which the conversation lists do on every status change) costs a
// reference count rather than two dozen.
class ChatMessage {
public:
    using OptimisticArgs = OptimisticMessageArgs;
    using Changes = ChatMessageChanges;

    ChatMessage();
    ChatMessage(const ChatMessage&);
    ChatMessage(ChatMessage&&) noexcept;
    ChatMessage& operator=(const ChatMessage&);
    ChatMessage& operator=(ChatMessage&&) noexcept;
    ~ChatMessage();

    // Both readers throw JsonTypeError when a present field has the wrong type.
    static ChatMessage fromRest(const QJsonObject& json);
    static ChatMessage fromWs(const QJsonObject& json);
    static ChatMessage optimistic(const QString& content, const QString& tempId, const Clock& clock,
                                  const OptimisticArgs& args = {});

    ChatMessage copyWith(const Changes& changes) const;

    // Never throws: odd entries are dropped. Accepts the list form
    // [{"emoji", "user_id"}, ...] and the object form {emoji: [ids]}.
    static ReactionSet _parseReactions(const QJsonValue& value);

    qint64 id() const;
    std::optional<qint64> senderId() const;
    const std::optional<UserMini>& sender() const;
    std::optional<qint64> receiverId() const;
    std::optional<qint64> groupId() const;
    const QString& content() const;
    const std::optional<QString>& mediaUrl() const;
    const std::optional<QString>& mediaType() const;
    const std::optional<QString>& mediaName() const;
    const QString& status() const;
    bool isMine() const;
    bool isEdited() const;
    bool deletedForEveryone() const;
    const std::optional<ReplyTo>& replyTo() const;
    const std::optional<ForwardedFrom>& forwardedFrom() const;
    const QString& createdAt() const;
    const std::optional<QString>& dateLabel() const;
    const std::optional<QString>& senderName() const;
    const std::optional<QString>& avatarUrl() const;
    const ReactionSet& reactions() const;
    const std::optional<QString>& tempId() const;
    bool isSending() const;
    double uploadProgress() const;
    const std::optional<QDateTime>& clientCreatedAt() const;

    bool isImage() const;
    bool isVideo() const;
    bool hasMedia() const;
    QString resolvedMediaUrl() const;
    // Short messages made only of emoji are drawn larger.
    bool isEmojiOnly() const;

    bool operator==(const ChatMessage& other) const;

private:
    explicit ChatMessage(ChatMessageData* data);
    QSharedDataPointer<ChatMessageData> d;
};

} // namespace selvarin
