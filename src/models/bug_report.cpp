/*
 * Parses one listed report. The five keys that are not kept are type-checked first, so a wrong
 * type in any of them throws before a single field is read.
 */
#include "models/bug_report.h"

#include "core/json.h"

namespace selvarin {

BugReport BugReport::fromJson(const QJsonObject& json) {
    using json::Kind;
    json::expect(json, QStringLiteral("id"), Kind::Integer);
    json::expect(json, QStringLiteral("category"), Kind::Text);
    json::expect(json, QStringLiteral("description"), Kind::Text);
    json::expect(json, QStringLiteral("screenshot_url"), Kind::Text);
    json::expect(json, QStringLiteral("updated_at"), Kind::Text);

    BugReport r;
    r.subject = json::text(json, QStringLiteral("subject"));
    // Passing the member's own initial value as the default keeps, for example, "Bug Report" when
    // category_display is missing or null.
    r.categoryDisplay = json::text(json, QStringLiteral("category_display"), r.categoryDisplay);
    r.status = json::text(json, QStringLiteral("status"), r.status);
    r.statusDisplay = json::text(json, QStringLiteral("status_display"), r.statusDisplay);
    r.priority = json::text(json, QStringLiteral("priority"), r.priority);
    r.priorityDisplay = json::text(json, QStringLiteral("priority_display"), r.priorityDisplay);
    // Admin notes stay nullopt rather than empty when missing or null.
    r.adminNotes = json::optText(json, QStringLiteral("admin_notes"));
    r.createdAt = json::text(json, QStringLiteral("created_at"));
    return r;
}

} // namespace selvarin
