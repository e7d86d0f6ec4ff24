/*
 * Serves the HTTP routes for media downloads, workspace alerts with per-user read marks, the app
 * version check and user reports. Each handler gets the shared ServiceContext (database, clock,
 * media store) and the request, which carries the signed-in user's id and workspace. An alert is
 * unread for a user until an alert_reads row pairs it with that user, so listing, counting and
 * marking all go through that table. Reports are written to bug_reports, read back, and answered
 * through reportJson.
 */
#include "api_routes.h"
#include "clock.h"
#include "database.h"
#include "json_forms.h"
#include "media_store.h"
#include "service_context.h"

#include <QJsonArray>

namespace {

// 5 MiB is 5 * 1024 * 1024 = 5,242,880 bytes; a larger screenshot part gets 413 before anything is
// saved.
constexpr qint64 kMaxScreenshot = 5LL * 1024 * 1024;

// args.value(0) is the route's first capture, the file name; an empty result from resolve becomes
// 404, otherwise its pair goes to ApiReply::file unchanged.
ApiReply serveMedia(ServiceContext& ctx, ApiRequest& r) {
    const auto found = ctx.media->resolve(r.args.value(0));
    if (!found)
        return ApiReply::error(404, QStringLiteral("Not found."));
    return ApiReply::file(found->first, found->second);
}

// is_read arrives as the value of the EXISTS expression in alerts, so it passes through
// JsonForms::flag rather than being read as a bool directly.
QJsonObject alertJson(const Row& a) {
    return QJsonObject{{"id", a.value("id").toLongLong()},
                       {"title", a.value("title").toString()},
                       {"body", a.value("body").toString()},
                       {"is_read", JsonForms::flag(a.value("is_read"))},
                       {"created_at", a.value("created_at").toString()}};
}

// The user id is bound first because the EXISTS subquery's placeholder comes before the workspace
// one; it makes is_read reflect only this user's reads. Only the newest 200 alerts are listed.
ApiReply alerts(ServiceContext& ctx, ApiRequest& r) {
    QJsonArray list;
    for (const auto& a : ctx.db->all(
             QStringLiteral(
                 "SELECT a.*, EXISTS (SELECT 1 FROM alert_reads ar WHERE ar.alert_id = a.id "
                 "AND ar.user_id = ?) AS is_read FROM alerts a WHERE a.workspace_id = ? "
                 "ORDER BY a.id DESC LIMIT 200"),
             {r.user.id, r.user.workspaceId}))
        list.append(alertJson(a));
    return ApiReply::ok(QJsonObject{{"results", list}});
}

// Counts with the same condition that makes is_read false in alerts, but with no 200 cap, so the
// count can exceed the unread entries alerts lists.
ApiReply unreadAlerts(ServiceContext& ctx, ApiRequest& r) {
    const int n =
        ctx.db
            ->scalar(QStringLiteral("SELECT COUNT(*) FROM alerts a WHERE a.workspace_id = ? AND "
                                    "NOT EXISTS (SELECT 1 FROM alert_reads ar WHERE "
                                    "ar.alert_id = a.id AND ar.user_id = ?)"),
                     {r.user.workspaceId, r.user.id})
            .toInt();
    return ApiReply::ok(QJsonObject{{"unread_count", n}});
}

// The lookup is limited to the user's workspace, so an alert id from another workspace answers 404
// just like an unknown one. OR IGNORE keeps a repeated mark from failing, so it answers the same
// success.
ApiReply markAlert(ServiceContext& ctx, ApiRequest& r) {
    const auto a =
        ctx.db->one(QStringLiteral("SELECT id FROM alerts WHERE id = ? AND workspace_id = ?"),
                    {r.idArg(0), r.user.workspaceId});
    if (!a)
        return ApiReply::error(404, QStringLiteral("Alert not found."));
    ctx.db->exec(
        QStringLiteral("INSERT OR IGNORE INTO alert_reads (alert_id, user_id) VALUES (?, ?)"),
        {r.idArg(0), r.user.id});
    return ApiReply::ok(QJsonObject{{"detail", "Marked as read."}});
}

// One statement adds a read row for each alert of the workspace; OR IGNORE skips rows a constraint
// rejects instead of failing the whole insert.
ApiReply markAllAlerts(ServiceContext& ctx, ApiRequest& r) {
    ctx.db->exec(
        QStringLiteral("INSERT OR IGNORE INTO alert_reads (alert_id, user_id) SELECT id, ? FROM "
                       "alerts WHERE workspace_id = ?"),
        {r.user.id, r.user.workspaceId});
    return ApiReply::ok(QJsonObject{{"detail", "All marked as read."}});
}

// Sign-in isn't required and no user data is read. platform defaults to "windows"; current_build
// defaults to 0 and must lie in 0..1,000,000,000. Without an app_versions row, latest_build echoes
// current_build, so no update is reported.
ApiReply checkVersion(ServiceContext& ctx, ApiRequest& r) {
    const QString platform =
        r.hasQuery("platform") ? r.query("platform") : QStringLiteral("windows");
    ApiReply err;
    const auto current = Fields::queryInteger(r, "current_build", 0, 0, 1000000000, &err);
    if (!current)
        return err;
    const auto v =
        ctx.db->one(QStringLiteral("SELECT * FROM app_versions WHERE platform = ?"), {platform});
    if (!v)
        return ApiReply::ok(QJsonObject{{"update_available", false},
                                        {"force_update", false},
                                        {"current_build", *current},
                                        {"latest_build", *current},
                                        {"latest_version", QJsonValue::Null},
                                        {"download_url", QJsonValue::Null},
                                        {"file_size", 0},
                                        {"file_size_mb", 0},
                                        {"release_notes", ""}});
    const qint64 latest = v->value("latest_build").toLongLong();
    // force_update is only reported when a newer build exists, so a stored force flag does nothing
    // for clients already on the latest build.
    const bool available = latest > *current;
    const qint64 size = v->value("file_size").toLongLong();
    // file_size_mb rounds to two decimals: 1,000,000 bytes is 0.9537 MiB, times 100 is 95.37,
    // qRound gives 95, answered as 0.95.
    return ApiReply::ok(QJsonObject{
        {"update_available", available},
        {"force_update", available && JsonForms::flag(v->value("force_update"))},
        {"current_build", *current},
        {"latest_build", latest},
        {"latest_version", v->value("latest_version").toString()},
        {"download_url", JsonForms::text(v->value("download_url"))},
        {"file_size", size},
        {"file_size_mb", double(qRound(double(size) / (1024.0 * 1024.0) * 100.0)) / 100.0},
        {"release_notes", v->value("release_notes").toString()}});
}

// Each code is paired with a display label; a code missing from a table falls back to the code
// itself as its label.
QJsonObject reportJson(const Row& b) {
    static const QHash<QString, QString> categories{{"bug", "Bug Report"},
                                                    {"feature", "Feature Request"},
                                                    {"improvement", "Improvement"},
                                                    {"other", "Other"}};
    static const QHash<QString, QString> statuses{{"open", "Open"},
                                                  {"in_progress", "In Progress"},
                                                  {"resolved", "Resolved"},
                                                  {"closed", "Closed"}};
    static const QHash<QString, QString> priorities{
        {"low", "Low"}, {"medium", "Medium"}, {"high", "High"}, {"critical", "Critical"}};
    const QString category = b.value("category").toString();
    const QString status = b.value("status").toString();
    const QString priority = b.value("priority").toString();
    return QJsonObject{{"id", b.value("id").toLongLong()},
                       {"category", category},
                       {"category_display", categories.value(category, category)},
                       {"subject", b.value("subject").toString()},
                       {"description", b.value("description").toString()},
                       {"screenshot_url", JsonForms::text(b.value("screenshot_url"))},
                       {"status", status},
                       {"status_display", statuses.value(status, status)},
                       {"priority", priority},
                       {"priority_display", priorities.value(priority, priority)},
                       {"admin_notes", JsonForms::text(b.value("admin_notes"))},
                       {"created_at", b.value("created_at").toString()},
                       {"updated_at", b.value("updated_at").toString()}};
}

// Takes multipart or JSON. In multipart, the file part named "screenshot" is size-checked, saved
// through the media store and must come back as an image; other file parts are ignored, and text
// parts become string fields. With several screenshot parts, the last one's URL is kept.
ApiReply submitReport(ServiceContext& ctx, ApiRequest& r) {
    ApiReply err;
    QJsonObject fields;
    QString screenshotUrl;
    if (r.isMultipart()) {
        const auto parts = r.multipart(&err);
        if (!parts)
            return err;
        for (const auto& p : *parts) {
            if (p.name == QLatin1String("screenshot") && p.isFile) {
                if (p.data.size() > kMaxScreenshot)
                    return ApiReply::error(413,
                                           QStringLiteral("The screenshot must be under 5 MB."));
                const auto stored =
                    ctx.media->save(r.user.workspaceId, r.user.id, p.fileName, p.data);
                if (!stored || stored->mediaType != QLatin1String("image"))
                    return ApiReply::error(400, QStringLiteral("The screenshot must be an image."));
                screenshotUrl = stored->url;
            } else if (!p.isFile) {
                fields.insert(p.name, QString::fromUtf8(p.data));
            }
        }
    } else {
        const auto body = r.jsonBody(&err);
        if (!body)
            return err;
        fields = *body;
    }
    // All three fields are read before the check, sharing one err, so the reply is whatever err
    // holds after them.
    const auto subject = Fields::string(fields, "subject", 200, &err);
    const auto description = Fields::string(fields, "description", 5000, &err);
    const auto category = Fields::string(fields, "category", 20, &err, false);
    if (!subject || !description || !category)
        return err;
    // An empty category becomes "bug"; anything outside the four known codes is rejected.
    const QString cat = category->isEmpty() ? QStringLiteral("bug") : *category;
    if (!QStringList{"bug", "feature", "improvement", "other"}.contains(cat))
        return ApiReply::error(
            400, QStringLiteral("category must be bug, feature, improvement or other."));
    const QString now = ctx.clock->nowIso();
    // An absent screenshot is stored as a null value, not an empty string; created_at and
    // updated_at get the same timestamp.
    const qint64 id = ctx.db->insert(
        QStringLiteral(
            "INSERT INTO bug_reports (workspace_id, user_id, category, subject, description, "
            "screenshot_url, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
        {r.user.workspaceId, r.user.id, cat, *subject, *description,
         screenshotUrl.isEmpty() ? QVariant() : QVariant(screenshotUrl), now, now});
    // The report is read back so the reply shows the stored row, including columns not set by this
    // insert.
    const auto row = ctx.db->one(QStringLiteral("SELECT * FROM bug_reports WHERE id = ?"), {id});
    return ApiReply::ok(QJsonObject{{"detail", "Report submitted."}, {"report", reportJson(*row)}},
                        201);
}

// Selects by user id only, newest first, with no limit.
ApiReply myReports(ServiceContext& ctx, ApiRequest& r) {
    QJsonArray list;
    for (const auto& b :
         ctx.db->all(QStringLiteral("SELECT * FROM bug_reports WHERE user_id = ? ORDER BY "
                                    "id DESC"),
                     {r.user.id}))
        list.append(reportJson(b));
    return ApiReply::ok(QJsonObject{{"reports", list}});
}

} // namespace

namespace MiscApi {

// Lambdas hold ctx by reference, so it must outlive the router. Media names are 1 to 100
// characters without a slash; notification ids are capped at 15 digits.
void registerRoutes(HttpRouter& router, ServiceContext& ctx) {
    using A = HttpRouter::Access;
    // Media is fetched by a plain GET without credentials; the random names are the guard.
    router.add("GET", "/media/([^/]{1,100})", A::Public,
               [&ctx](ApiRequest& r) { return serveMedia(ctx, r); });
    router.add("GET", "/api/v1/notifications/", A::SignedIn,
               [&ctx](ApiRequest& r) { return alerts(ctx, r); });
    router.add("GET", "/api/v1/notifications/unread-count/", A::SignedIn,
               [&ctx](ApiRequest& r) { return unreadAlerts(ctx, r); });
    router.add("POST", "/api/v1/notifications/(\\d{1,15})/read/", A::SignedIn,
               [&ctx](ApiRequest& r) { return markAlert(ctx, r); });
    router.add("POST", "/api/v1/notifications/read-all/", A::SignedIn,
               [&ctx](ApiRequest& r) { return markAllAlerts(ctx, r); });
    router.add("GET", "/api/v1/app/check-version/", A::Public,
               [&ctx](ApiRequest& r) { return checkVersion(ctx, r); });
    router.add("POST", "/api/v1/reports/submit/", A::SignedIn,
               [&ctx](ApiRequest& r) { return submitReport(ctx, r); });
    router.add("GET", "/api/v1/reports/my/", A::SignedIn,
               [&ctx](ApiRequest& r) { return myReports(ctx, r); });
}

} // namespace MiscApi
