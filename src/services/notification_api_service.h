#pragma once

#include "models/app_notification.h"

#include <QFuture>
#include <QList>

namespace selvarin {

class ApiService;

// The four REST endpoints of the alerts feed.
class NotificationApiService {
public:
    explicit NotificationApiService(ApiService& api) : _api(api) {}

    QFuture<qint64> getUnreadCount();
    // The feed in the order received; fails when any entry has a mistyped field.
    QFuture<QList<AppNotification>> getNotifications();
    QFuture<void> markRead(qint64 id);
    QFuture<void> markAllRead();

private:
    ApiService& _api;
};

} // namespace selvarin
