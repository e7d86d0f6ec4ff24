/*
 * Parses groups and their member lists with the strict readers and derives changed copies through
 * copyWith. last_message is read leniently, created_by_id has a fallback key, and every entry of
 * members must be an object.
 */
#include "models/group.h"

#include "core/json.h"

namespace selvarin {

GroupMember GroupMember::fromJson(const QJsonObject& json) {
    GroupMember m;
    m.userId = json::integer(json, QStringLiteral("user_id"));
    m.name = json::text(json, QStringLiteral("name"));
    m.email = json::text(json, QStringLiteral("email"));
    m.avatarUrl = json::optText(json, QStringLiteral("avatar_url"));
    m.isAdmin = json::boolean(json, QStringLiteral("is_admin"));
    m.isOnline = json::boolean(json, QStringLiteral("is_online"));
    return m;
}

namespace {

// An object is parsed strictly, and non-empty text becomes a summary that holds only that content.
// Anything else, including an empty string, null or a number, gives nullopt without throwing.
std::optional<LastMessage> groupLastMessage(const QJsonValue& value) {
    if (value.isObject())
        return LastMessage::fromJson(value.toObject());
    if (value.isString() && !value.toString().isEmpty()) {
        LastMessage m;
        m.content = value.toString();
        return m;
    }
    return std::nullopt;
}

} // namespace

Group Group::fromJson(const QJsonObject& json) {
    Group g;
    g.id = json::integer(json, QStringLiteral("id"));
    g.name = json::text(json, QStringLiteral("name"));
    g.description = json::optText(json, QStringLiteral("description"));
    g.onlyAdminCanSend = json::boolean(json, QStringLiteral("only_admin_can_send"));
    g.createdById = json::optInteger(json, QStringLiteral("created_by_id"));
    // created_by is read only when created_by_id is missing or null, and then it must be an
    // integer too.
    if (!g.createdById)
        g.createdById = json::optInteger(json, QStringLiteral("created_by"));
    g.iconUrl = json::optText(json, QStringLiteral("icon_url"));
    g.isAdmin = json::boolean(json, QStringLiteral("is_admin"));
    g.memberCount = int(json::integer(json, QStringLiteral("member_count")));
    // json.value gives Undefined for a missing key, and groupLastMessage maps that to nullopt.
    g.lastMessage = groupLastMessage(json.value(QStringLiteral("last_message")));
    g.lastAt = json::optText(json, QStringLiteral("last_at"));
    g.createdAt = json::optText(json, QStringLiteral("created_at"));
    for (const QJsonValue& item : json::array(json, QStringLiteral("members"))) {
        // Any non-object entry fails the whole group with the key "members". A missing or null
        // list leaves members empty.
        if (!item.isObject())
            throw JsonTypeError(QStringLiteral("members"), QStringLiteral("a list of objects"));
        g.members.append(GroupMember::fromJson(item.toObject()));
    }
    return g;
}

Group Group::copyWith(const GroupChanges& changes) const {
    Group g = *this;
    // As with contacts, nullopt means keep, so lastAt and lastMessage can be replaced but not
    // cleared.
    if (changes.lastAt)
        g.lastAt = changes.lastAt;
    if (changes.lastMessage)
        g.lastMessage = changes.lastMessage;
    if (changes.name)
        g.name = *changes.name;
    if (changes.onlyAdminCanSend)
        g.onlyAdminCanSend = *changes.onlyAdminCanSend;
    return g;
}

} // namespace selvarin
