#pragma once

#include "models/app_notification.h"

#include <QFuture>
#include <QList>
#include <QObject>

namespace selvarin {

class NotificationApiService;

// The alerts feed and its unread count. It is pulled only; no live event
// changes it, and it keeps its state across sign-outs.
class NotificationProvider : public QObject {
    Q_OBJECT
    Q_PROPERTY(int unreadCount READ unreadCount NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
public:
    explicit NotificationProvider(NotificationApiService& api, QObject* parent = nullptr);

    const QList<AppNotification>& notifications() const { return _notifications; }
    int unreadCount() const { return _unreadCount; }
    bool isLoading() const { return _isLoading; }

    // Each future finishes when the operation has settled; none ever fails.
    QFuture<void> loadUnreadCount();
    QFuture<void> loadNotifications();
    QFuture<void> markRead(qint64 id);
    QFuture<void> markAllRead();

signals:
    void changed();

private:
    int countUnread() const;

    NotificationApiService& _api;
    QList<AppNotification> _notifications;
    int _unreadCount = 0;
    bool _isLoading = false;
};

} // namespace selvarin
