/*
 * Implements two operator commands that write straight into the data folder: posting an alert to
 * one workspace found by its address, and setting the version answer given to one platform. Each
 * checks its input, writes one row through the database, reports the outcome on the given text
 * stream and returns whether the write took.
 */
#include "admin_commands.h"

#include "account_store.h"
#include "clock.h"
#include "database.h"
#include "service_context.h"

#include <QUrl>

namespace AdminCommands {

bool postAlert(ServiceContext& ctx, const QString& workspaceSlug, const QString& title,
               const QString& body, QTextStream& out) {
    const auto ws = ctx.accounts->workspaceBySlug(workspaceSlug);
    if (!ws) {
        out << "no workspace with the address " << workspaceSlug << Qt::endl;
        return false;
    }
    // The title is tested after trimming, so "   " is refused, but the 200 limit applies to the
    // untrimmed text; the body may be empty but no longer than 5000 characters.
    if (title.trimmed().isEmpty() || title.size() > 200 || body.size() > 5000) {
        out << "an alert needs a title of 1 to 200 characters and a body of at most 5000"
            << Qt::endl;
        return false;
    }
    // Success is judged by a positive inserted id, the only result this insert hands back.
    const qint64 id = ctx.db->insert(
        QStringLiteral(
            "INSERT INTO alerts (workspace_id, title, body, created_at) VALUES (?, ?, ?, ?)"),
        {ws->value("id"), title.trimmed(), body, ctx.clock->nowIso()});
    out << "alert " << id << " posted to " << workspaceSlug << Qt::endl;
    return id > 0;
}

bool setVersion(ServiceContext& ctx, const VersionAnswer& v, QTextStream& out) {
    if (v.build <= 0 || v.version.isEmpty()) {
        out << "set-version needs --build (a positive number) and --app-version" << Qt::endl;
        return false;
    }
    const QUrl url(v.downloadUrl, QUrl::StrictMode);
    // An empty URL is allowed and stored as NULL; a non-empty one must parse in strict mode and
    // use http or https.
    if (!v.downloadUrl.isEmpty() && (!url.isValid() || (url.scheme() != QLatin1String("https") &&
                                                        url.scheme() != QLatin1String("http")))) {
        out << "--url must be an http or https address" << Qt::endl;
        return false;
    }
    // Upsert keyed on platform, so each platform keeps one row and running the command again
    // overwrites every column of it.
    const bool ok = ctx.db->exec(
        QStringLiteral(
            "INSERT INTO app_versions (platform, latest_build, latest_version, download_url, "
            "force_update, release_notes, file_size) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT "
            "(platform) DO UPDATE SET latest_build = excluded.latest_build, latest_version = "
            "excluded.latest_version, download_url = excluded.download_url, force_update = "
            "excluded.force_update, release_notes = excluded.release_notes, file_size = "
            "excluded.file_size"),
        {v.platform, v.build, v.version,
         v.downloadUrl.isEmpty() ? QVariant() : QVariant(v.downloadUrl), v.force ? 1 : 0, v.notes,
         v.fileSize});
    out << "version answer for " << v.platform << ": build " << v.build << " (" << v.version << ")"
        << (v.force ? ", forced" : "") << Qt::endl;
    return ok;
}

} // namespace AdminCommands
