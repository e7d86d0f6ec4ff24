/*
 * Wraps the alert-feed calls over the shared ApiService. Each method sends one GET or POST to an
 * endpoint built by ApiConfig and chains a continuation that turns the ApiResponse into the value
 * the caller awaits. An exception thrown inside a continuation ends the returned future with that
 * error.
 */
#include "services/notification_api_service.h"

#include "config/api_config.h"
#include "core/json.h"
#include "services/api_service.h"

namespace selvarin {

QFuture<qint64> NotificationApiService::getUnreadCount() {
    return _api.get(ApiConfig::endpoint(QStringLiteral("/notifications/unread-count/")))
        .then([](const ApiResponse& response) {
            return json::integer(response.object(), QStringLiteral("unread_count"), 0);
        });
}

QFuture<QList<AppNotification>> NotificationApiService::getNotifications() {
    return _api.get(ApiConfig::endpoint(QStringLiteral("/notifications/")))
        .then([](const ApiResponse& response) {
            // The service answers either a bare list or a page object with "results".
            const QJsonArray items =
                response.data.isArray() ? response.data.toArray()
                                        : json::array(response.object(), QStringLiteral("results"));
            QList<AppNotification> out;
            out.reserve(items.size());
            for (const QJsonValue& item : items) {
                // A non-object entry fails the whole future instead of being skipped, so callers
                // get either the full feed or an error. For example, a list holding an object and
                // then the number 5 throws at the second entry.
                if (!item.isObject())
                    throw JsonTypeError(QStringLiteral("results"),
                                        QStringLiteral("a list of objects"));
                out.append(AppNotification::fromJson(item.toObject()));
            }
            return out;
        });
}

QFuture<void> NotificationApiService::markRead(qint64 id) {
    // The id goes into the path, and the response body is ignored. The future only tells whether
    // the request succeeded.
    return _api.post(ApiConfig::endpoint(QStringLiteral("/notifications/%1/read/").arg(id)))
        .then([](const ApiResponse&) {});
}

QFuture<void> NotificationApiService::markAllRead() {
    return _api.post(ApiConfig::endpoint(QStringLiteral("/notifications/read-all/")))
        .then([](const ApiResponse&) {});
}

} // namespace selvarin
