#include "providers/notification_provider.h"

#include "core/log.h"
#include "services/notification_api_service.h"

#include <exception>

namespace selvarin {

namespace {
QString describe(const std::exception& e) {
    return QString::fromUtf8(e.what());
}
} // namespace

NotificationProvider::NotificationProvider(NotificationApiService& api, QObject* parent)
    : QObject(parent), _api(api) {}

int NotificationProvider::countUnread() const {
    int n = 0;
    for (const AppNotification& item : _notifications)
        n += item.isRead ? 0 : 1;
    return n;
}

QFuture<void> NotificationProvider::loadUnreadCount() {
    return _api.getUnreadCount()
        .then(this,
              [this](qint64 count) {
                  _unreadCount = int(count);
                  emit changed();
              })
        .onFailed(this, [](const std::exception&) {});
}

QFuture<void> NotificationProvider::loadNotifications() {
    _isLoading = true;
    emit changed();
    return _api.getNotifications()
        .then(this,
              [this](const QList<AppNotification>& items) {
                  _notifications = items;
                  _unreadCount = countUnread();
                  _isLoading = false;
                  emit changed();
              })
        .onFailed(this, [this](const std::exception& e) {
            qCWarning(lcNotify).noquote() << "Load notifications error: " + describe(e);
            _isLoading = false;
            emit changed();
        });
}

QFuture<void> NotificationProvider::markRead(qint64 id) {
    return _api.markRead(id)
        .then(this,
              [this, id] {
                  for (AppNotification& item : _notifications) {
                      if (item.id != id)
                          continue;
                      item = item.copyWith(true);
                      _unreadCount = countUnread();
                      emit changed();
                      return;
                  }
              })
        .onFailed(this, [](const std::exception&) {});
}

QFuture<void> NotificationProvider::markAllRead() {
    return _api.markAllRead()
        .then(this,
              [this] {
                  for (AppNotification& item : _notifications)
                      item = item.copyWith(true);
                  _unreadCount = 0;
                  emit changed();
              })
        .onFailed(this, [](const std::exception&) {});
}

} // namespace selvarin
