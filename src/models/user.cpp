/*
 * Parses a user profile and its nested records (company, subscription with plan, role,
 * departments) from JSON, type-checking several fields it then discards. Nested objects go through
 * optRecord, which calls the record's own fromJson only when the key yields an object. toMini and
 * departmentNames derive smaller views from an already parsed User.
 */
#include "models/user.h"

#include "core/json.h"

namespace selvarin {

namespace {

using json::Kind;

// Record must provide a static fromJson taking a QJsonObject; nothing here catches, so an error
// thrown while parsing a nested record fails the whole outer parse.
template <typename Record>
std::optional<Record> optRecord(const QJsonObject& obj, const QString& key) {
    const auto inner = json::optObject(obj, key);
    if (!inner)
        return std::nullopt;
    return Record::fromJson(*inner);
}

// Shared by PlanMini, RoleMini and DepartmentMini: the id is only type-checked, and the name is
// the single value kept.
QString nameWithId(const QJsonObject& json) {
    json::expect(json, QStringLiteral("id"), Kind::Integer);
    return json::text(json, QStringLiteral("name"));
}

} // namespace

CompanyInfo CompanyInfo::fromJson(const QJsonObject& json) {
    json::expect(json, QStringLiteral("id"), Kind::Integer);
    json::expect(json, QStringLiteral("slug"), Kind::Text);
    json::expect(json, QStringLiteral("logo_url"), Kind::Text);
    json::expect(json, QStringLiteral("brand_color"), Kind::Text);
    return {json::text(json, QStringLiteral("name"))};
}

PlanMini PlanMini::fromJson(const QJsonObject& json) {
    // max_users is checked and dropped; the plan keeps just its name.
    json::expect(json, QStringLiteral("max_users"), Kind::Integer);
    return {nameWithId(json)};
}

SubscriptionInfo SubscriptionInfo::fromJson(const QJsonObject& json) {
    json::expect(json, QStringLiteral("billing_cycle"), Kind::Text);
    json::expect(json, QStringLiteral("current_period_end"), Kind::Text);
    SubscriptionInfo s;
    s.status = json::text(json, QStringLiteral("status"));
    // A subscription without a plan object gets an empty planName.
    s.plan = optRecord<PlanMini>(json, QStringLiteral("plan"));
    return s;
}

RoleMini RoleMini::fromJson(const QJsonObject& json) { return {nameWithId(json)}; }

DepartmentMini DepartmentMini::fromJson(const QJsonObject& json) { return {nameWithId(json)}; }

User User::fromJson(const QJsonObject& json) {
    // Sent by the service but not kept; their types are still checked.
    json::expect(json, QStringLiteral("phone"), Kind::Text);
    json::expect(json, QStringLiteral("timezone"), Kind::Text);
    json::expect(json, QStringLiteral("must_change_password"), Kind::Boolean);
    json::expect(json, QStringLiteral("last_login_at"), Kind::Text);
    json::expect(json, QStringLiteral("is_active"), Kind::Boolean);

    User u;
    u.id = json::integer(json, QStringLiteral("id"));
    u.email = json::text(json, QStringLiteral("email"));
    u.firstName = json::text(json, QStringLiteral("first_name"));
    u.lastName = json::text(json, QStringLiteral("last_name"));
    u.avatarUrl = json::optText(json, QStringLiteral("avatar_url"));
    u.isCompanyAdmin = json::boolean(json, QStringLiteral("is_company_admin"));
    u.isOnline = json::boolean(json, QStringLiteral("is_online"));
    u.lastSeen = json::optText(json, QStringLiteral("last_seen"));
    u.role = optRecord<RoleMini>(json, QStringLiteral("role"));
    // Unlike reactions, one non-object element throws for the whole user; each object element also
    // passes DepartmentMini's id check, and the list keeps the service's order.
    for (const QJsonValue& item : json::array(json, QStringLiteral("departments"))) {
        if (!item.isObject())
            throw JsonTypeError(QStringLiteral("departments"), QStringLiteral("a list of objects"));
        u.departments.append(DepartmentMini::fromJson(item.toObject()));
    }
    u.company = optRecord<CompanyInfo>(json, QStringLiteral("company"));
    u.subscription = optRecord<SubscriptionInfo>(json, QStringLiteral("subscription"));
    u.createdAt = json::optText(json, QStringLiteral("created_at"));
    return u;
}

// Copies only these seven fields; role, departments, company, subscription, createdAt and
// isCompanyAdmin are not carried over.
UserMini User::toMini() const {
    UserMini m;
    m.id = id;
    m.email = email;
    m.firstName = firstName;
    m.lastName = lastName;
    m.avatarUrl = avatarUrl;
    m.isOnline = isOnline;
    m.lastSeen = lastSeen;
    return m;
}

QStringList User::departmentNames() const {
    // Names follow the order of departments, duplicates included.
    QStringList names;
    for (const auto& d : departments)
        names.append(d.name);
    return names;
}

} // namespace selvarin
