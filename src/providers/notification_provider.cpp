/*
 * Keeps the alerts feed and its unread count in step with the notification API. Each public method
 * starts one API call through settle and, when it succeeds, updates the list, the count or the
 * loading flag and emits changed. loadUnreadCount stores the service's number without touching the
 * list, so the count and the stored list can disagree until the next full load.
 */
#include "providers/notification_provider.h"

#include "core/log.h"
#include "services/future_chain.h"
#include "services/notification_api_service.h"

namespace selvarin {

namespace {
// Error handler for calls whose failure leaves the state as it was, with nothing logged and no
// signal.
void ignore(const std::exception_ptr&) {}
} // namespace

NotificationProvider::NotificationProvider(NotificationApiService& api, QObject* parent)
    : QObject(parent), _api(api) {}

// Recounts from the stored list instead of adjusting the old count; for example, three items with
// one read give 2.
int NotificationProvider::countUnread() const {
    int n = 0;
    for (const AppNotification& item : _notifications)
        n += item.isRead ? 0 : 1;
    return n;
}

QFuture<void> NotificationProvider::loadUnreadCount() {
    return settle(
        _api.getUnreadCount(), this,
        [this](qint64 count) {
            // Narrows the service's 64-bit count to int and leaves the list alone, so
            // countUnread() may give a different number until loadNotifications runs.
            _unreadCount = int(count);
            emit changed();
        },
        ignore);
}

QFuture<void> NotificationProvider::loadNotifications() {
    // Set and announced before the request goes out, so QML can show loading at once.
    _isLoading = true;
    emit changed();
    return settle(
        _api.getNotifications(), this,
        [this](const QList<AppNotification>& items) {
            _notifications = items;
            _unreadCount = countUnread();
            _isLoading = false;
            emit changed();
        },
        [this](const std::exception_ptr& error) {
            qCWarning(lcNotify).noquote() << "Load notifications error: " + describeError(error);
            _isLoading = false;
            emit changed();
        });
}

QFuture<void> NotificationProvider::markRead(qint64 id) {
    return settle(
        _api.markRead(id), this,
        [this, id] {
            for (AppNotification& item : _notifications) {
                if (item.id != id)
                    continue;
                // The item is replaced by a read copy. Only the first matching id is changed, and
                // an id not in the list changes nothing and emits nothing.
                item = item.copyWith(true);
                _unreadCount = countUnread();
                emit changed();
                return;
            }
        },
        ignore);
}

QFuture<void> NotificationProvider::markAllRead() {
    return settle(
        _api.markAllRead(), this,
        [this] {
            for (AppNotification& item : _notifications)
                item = item.copyWith(true);
            // Set to zero directly, since every stored item has just been marked read.
            _unreadCount = 0;
            emit changed();
        },
        ignore);
}

} // namespace selvarin
