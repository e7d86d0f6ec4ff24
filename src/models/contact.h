#pragma once

#include "models/user_mini.h"

#include <QJsonObject>
#include <QString>
#include <optional>

namespace selvarin {

// The summary under a contact's or group's name.
struct LastMessage {
    std::optional<qint64> id;
    std::optional<QString> content;
    std::optional<QString> mediaType;
    std::optional<qint64> senderId;
    std::optional<QString> senderName;
    std::optional<QString> createdAt;

    // Every key is optional; a present value of the wrong type throws.
    static LastMessage fromJson(const QJsonObject& json);
    // The text, or what kind of attachment was sent.
    QString preview() const;

    bool operator==(const LastMessage&) const = default;
};

// The named arguments of Contact::copyWith; absent ones keep the old value.
struct ContactChanges {
    std::optional<QString> lastAt = std::nullopt;
    std::optional<LastMessage> lastMessage = std::nullopt;
    std::optional<int> unread = std::nullopt;
};

// One row of the direct-message list.
struct Contact {
    UserMini user;
    std::optional<LastMessage> lastMessage;
    int unread = 0;
    std::optional<QString> lastAt;

    // `user` is required: without it the row means nothing.
    static Contact fromJson(const QJsonObject& json);
    // A user we have not talked to yet (and our own entry).
    static Contact fromUser(const UserMini& user);
    Contact copyWith(const ContactChanges& changes) const;

    bool operator==(const Contact&) const = default;
};

} // namespace selvarin
