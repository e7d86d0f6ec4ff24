#pragma once

#include "platform/desktop_shell.h"

#include <QHash>
#include <QObject>

namespace selvarin {

// Toasts through the desktop's org.freedesktop.Notifications service. Each
// toast carries the "default" action, which the server invokes on a click.
class DbusToastNotifier : public QObject, public ToastNotifier {
    Q_OBJECT
public:
    explicit DbusToastNotifier(QObject* parent = nullptr);

    bool init() override;
    void show(const QString& id, const QString& title, const QString& body,
              std::function<void()> onClick) override;

    int pendingClicks() const { return int(_clicks.size()); }

private slots:
    void onActionInvoked(uint notificationId, const QString& actionKey);
    void onNotificationClosed(uint notificationId, uint reason);

private:
    bool _ready = false;
    // Server-side notification id -> our toast's click callback.
    QHash<uint, std::function<void()>> _clicks;
};

} // namespace selvarin
