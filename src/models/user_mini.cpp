/*
 * Converts the small user profile between JSON and the struct. fromJson reads each wire key into
 * its field. toJson and toJsonObject write the same seven keys back, and an absent optional text
 * becomes JSON null.
 */
#include "models/user_mini.h"

#include "core/json.h"

namespace selvarin {

namespace {
// Gives JSON null for an absent value, so avatar_url and last_seen are written as null rather than
// dropped, while a present but empty text stays a string.
QJsonValue optional(const std::optional<QString>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}
} // namespace

UserMini UserMini::fromJson(const QJsonObject& json) {
    UserMini u;
    u.id = json::integer(json, QStringLiteral("id"));
    u.email = json::text(json, QStringLiteral("email"));
    u.firstName = json::text(json, QStringLiteral("first_name"));
    u.lastName = json::text(json, QStringLiteral("last_name"));
    u.avatarUrl = json::optText(json, QStringLiteral("avatar_url"));
    u.isOnline = json::boolean(json, QStringLiteral("is_online"));
    u.lastSeen = json::optText(json, QStringLiteral("last_seen"));
    return u;
}

QByteArray UserMini::toJson() const {
    return OrderedJsonWriter()
        .add(QStringLiteral("id"), id)
        .add(QStringLiteral("email"), email)
        .add(QStringLiteral("first_name"), firstName)
        .add(QStringLiteral("last_name"), lastName)
        .add(QStringLiteral("avatar_url"), optional(avatarUrl))
        .add(QStringLiteral("is_online"), isOnline)
        .add(QStringLiteral("last_seen"), optional(lastSeen))
        .toUtf8();
}

// QJsonObject orders its keys itself, so callers that need the id-first key order of the wire text
// use toJson instead.
QJsonObject UserMini::toJsonObject() const {
    return {{QStringLiteral("id"), id},
            {QStringLiteral("email"), email},
            {QStringLiteral("first_name"), firstName},
            {QStringLiteral("last_name"), lastName},
            {QStringLiteral("avatar_url"), optional(avatarUrl)},
            {QStringLiteral("is_online"), isOnline},
            {QStringLiteral("last_seen"), optional(lastSeen)}};
}

} // namespace selvarin
