#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

namespace selvarin {

// One entry of the alerts feed.
struct AppNotification {
    qint64 id = 0;
    QString title;
    QString body;
    bool isRead = false;
    QString createdAt;

    // Throws JsonTypeError for a present value of the wrong type.
    static AppNotification fromJson(const QJsonObject& json);
    AppNotification copyWith(std::optional<bool> isRead) const;
};

} // namespace selvarin
