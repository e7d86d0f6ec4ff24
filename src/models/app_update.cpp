/*
 * Parses the version-check answer. latest_version and download_url stay nullopt when missing or
 * null, while the other kept keys fall back to false, zero or empty text. Three integer keys are
 * only type-checked, so a fractional file_size fails the whole parse.
 */
#include "models/app_update.h"

#include "core/json.h"

namespace selvarin {

AppUpdate AppUpdate::fromJson(const QJsonObject& json) {
    AppUpdate u;
    u.updateAvailable = json::boolean(json, QStringLiteral("update_available"));
    u.forceUpdate = json::boolean(json, QStringLiteral("force_update"));
    u.latestVersion = json::optText(json, QStringLiteral("latest_version"));
    u.downloadUrl = json::optText(json, QStringLiteral("download_url"));
    u.fileSizeMb = json::number(json, QStringLiteral("file_size_mb"));
    u.releaseNotes = json::text(json, QStringLiteral("release_notes"));
    // Read for their type only.
    for (const char* key : {"latest_build", "current_build", "file_size"})
        json::expect(json, QString::fromLatin1(key), json::Kind::Integer);
    return u;
}

} // namespace selvarin
