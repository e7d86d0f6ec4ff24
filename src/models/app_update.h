#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

namespace selvarin {

// The service's answer to the version check.
struct AppUpdate {
    bool updateAvailable = false;
    bool forceUpdate = false;
    std::optional<QString> latestVersion;
    std::optional<QString> downloadUrl;
    double fileSizeMb = 0;
    QString releaseNotes;

    // Throws JsonTypeError for a present value of the wrong type.
    static AppUpdate fromJson(const QJsonObject& json);
};

} // namespace selvarin
