#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

namespace selvarin {

// One of the user's reports as the service lists it.
struct BugReport {
    QString subject;
    QString categoryDisplay = QStringLiteral("Bug Report");
    QString status = QStringLiteral("open");
    QString statusDisplay = QStringLiteral("Open");
    QString priority = QStringLiteral("medium");
    QString priorityDisplay = QStringLiteral("Medium");
    std::optional<QString> adminNotes;
    QString createdAt;

    // Absent or null keys take the defaults; a wrong type throws, also for
    // the keys that are not kept.
    static BugReport fromJson(const QJsonObject& json);

    bool operator==(const BugReport&) const = default;
};

} // namespace selvarin
