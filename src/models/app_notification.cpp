/*
 * Reads one alert with the strict readers, so missing or null keys take the struct defaults.
 * copyWith returns a copy in which only the read flag is replaced, and only when one is given.
 */
#include "models/app_notification.h"

#include "core/json.h"

namespace selvarin {

AppNotification AppNotification::fromJson(const QJsonObject& json) {
    AppNotification n;
    n.id = json::integer(json, QStringLiteral("id"));
    n.title = json::text(json, QStringLiteral("title"));
    n.body = json::text(json, QStringLiteral("body"));
    n.isRead = json::boolean(json, QStringLiteral("is_read"));
    n.createdAt = json::text(json, QStringLiteral("created_at"));
    return n;
}

AppNotification AppNotification::copyWith(std::optional<bool> read) const {
    AppNotification n = *this;
    if (read)
        n.isRead = *read;
    return n;
}

} // namespace selvarin
