#pragma once

#include "models/contact.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace selvarin {

struct GroupMember {
    qint64 userId = 0;
    QString name;
    QString email;
    std::optional<QString> avatarUrl;
    bool isAdmin = false;
    bool isOnline = false;

    static GroupMember fromJson(const QJsonObject& json);
    bool operator==(const GroupMember&) const = default;
};

// The named arguments of Group::copyWith; absent ones keep the old value.
struct GroupChanges {
    std::optional<QString> lastAt = std::nullopt;
    std::optional<LastMessage> lastMessage = std::nullopt;
    std::optional<QString> name = std::nullopt;
    std::optional<bool> onlyAdminCanSend = std::nullopt;
};

struct Group {
    qint64 id = 0;
    QString name;
    std::optional<QString> description;
    bool onlyAdminCanSend = false;
    std::optional<qint64> createdById;
    std::optional<QString> iconUrl;
    bool isAdmin = false; // the signed-in user administers the group
    int memberCount = 0;
    std::optional<LastMessage> lastMessage;
    std::optional<QString> lastAt;
    std::optional<QString> createdAt;
    QList<GroupMember> members;

    // A present value of the wrong type throws JsonTypeError; `last_message`
    // may be an object or, from older list answers, the bare text.
    static Group fromJson(const QJsonObject& json);
    Group copyWith(const GroupChanges& changes) const;

    bool operator==(const Group&) const = default;
};

} // namespace selvarin
