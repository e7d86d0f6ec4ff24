#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

namespace selvarin {

// One hit of a message search, direct or group. The search endpoint has sent
// ids as numbers and as strings, so those are read leniently.
struct MessageSearchResult {
    qint64 messageId = 0;
    QString content;
    std::optional<QString> mediaType;
    std::optional<qint64> senderId;
    std::optional<QString> senderName;
    std::optional<QString> createdAt;
    bool isGroup = false;
    std::optional<qint64> otherUserId;
    std::optional<QString> otherUserName;
    std::optional<QString> otherUserAvatar;
    std::optional<qint64> groupId;
    std::optional<QString> groupName;

    static MessageSearchResult fromJson(const QJsonObject& json);
    // The group's or the other user's name, or "Group" / "Conversation".
    QString title() const;
    // The text, or a marked kind of attachment.
    QString preview() const;

    bool operator==(const MessageSearchResult&) const = default;
};

} // namespace selvarin
