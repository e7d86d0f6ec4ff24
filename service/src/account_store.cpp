/*
 * Keeps accounts in the database behind Database: workspaces with their subscription and roles,
 * users, departments, one-time codes and password reset tokens, with times taken from the injected
 * Clock. Lookups return raw rows, and the JSON builders turn rows into response objects through
 * JsonForms, adding online state from the presence view when one is attached. One-time codes and
 * reset tokens are stored only as digests. The plain value is returned once to the caller and is
 * later checked by hashing the presented value the same way. Both are single use: a correct check
 * or a consumed token marks its row used.
 */
#include "account_store.h"

#include "clock.h"
#include "json_forms.h"
#include "presence_view.h"
#include "token_service.h"

#include <QJsonArray>
#include <sodium.h>

AccountStore::AccountStore(Database& db, const Clock& clock) : _db(db), _clock(clock) {}

// False when no presence view is attached.
bool AccountStore::online(qint64 id) const {
    return _presence && _presence->isOnline(id);
}

std::optional<Row> AccountStore::userById(qint64 id) {
    return _db.one(QStringLiteral("SELECT * FROM users WHERE id = ?"), {id});
}

// The email is trimmed before the lookup, as createUser trims it before storing.
std::optional<Row> AccountStore::userByEmail(const QString& email) {
    return _db.one(QStringLiteral("SELECT * FROM users WHERE email = ?"), {email.trimmed()});
}

std::optional<Row> AccountStore::workspaceBySlug(const QString& slug) {
    return _db.one(QStringLiteral("SELECT * FROM workspaces WHERE slug = ?"), {slug});
}

// Yields a user only when both the user and its workspace are active; any other case gives
// nullopt.
std::optional<AuthUser> AccountStore::authUser(qint64 id) {
    const auto row = _db.one(QStringLiteral("SELECT u.* FROM users u JOIN workspaces w ON "
                                            "w.id = u.workspace_id WHERE u.id = ? AND "
                                            "u.is_active = 1 AND w.is_active = 1"),
                             {id});
    if (!row)
        return std::nullopt;
    AuthUser u;
    u.id = id;
    u.workspaceId = row->value("workspace_id").toLongLong();
    u.isCompanyAdmin = JsonForms::flag(row->value("is_company_admin"));
    u.email = row->value("email").toString();
    u.firstName = row->value("first_name").toString();
    u.lastName = row->value("last_name").toString();
    u.avatarUrl = row->value("avatar_url").toString();
    return u;
}

// colleague and isColleague match only active users of the given workspace, so a user of another
// workspace is never returned.
std::optional<Row> AccountStore::colleague(qint64 workspaceId, qint64 userId) {
    return _db.one(QStringLiteral("SELECT * FROM users WHERE id = ? AND workspace_id = ? AND "
                                  "is_active = 1"),
                   {userId, workspaceId});
}

// A valid result means a row exists; no row gives an invalid QVariant and so false.
bool AccountStore::isColleague(qint64 workspaceId, qint64 userId) {
    return _db
        .scalar(QStringLiteral("SELECT 1 FROM users WHERE id = ? AND workspace_id = ? AND "
                               "is_active = 1"),
                {userId, workspaceId})
        .isValid();
}

// Sorted by first and last name ignoring case, with the id breaking ties so the order is stable.
QList<Row> AccountStore::colleagues(qint64 workspaceId) {
    return _db.all(
        QStringLiteral("SELECT * FROM users WHERE workspace_id = ? AND is_active = 1 "
                       "ORDER BY first_name COLLATE NOCASE, last_name COLLATE NOCASE, id"),
        {workspaceId});
}

// Returns 0 when the workspace insert fails, before anything else is written. Otherwise the
// workspace gets a subscription to the plan named Free with no billing cycle or period end, and
// the roles Admin and Member.
qint64 AccountStore::createWorkspace(const QString& name, const QString& slug, bool active) {
    const QString now = _clock.nowIso();
    const qint64 id = _db.insert(
        QStringLiteral(
            "INSERT INTO workspaces (name, slug, is_active, created_at) VALUES (?, ?, ?, ?)"),
        {name, slug, active ? 1 : 0, now});
    if (id <= 0)
        return 0;
    // With no plan named Free, the invalid scalar converts to 0, and that is the plan id stored.
    const qint64 freePlan =
        _db.scalar(QStringLiteral("SELECT id FROM plans WHERE name = 'Free'")).toLongLong();
    _db.insert(
        QStringLiteral("INSERT INTO subscriptions (workspace_id, plan_id, status, "
                       "billing_cycle, current_period_end) VALUES (?, ?, 'active', NULL, NULL)"),
        {id, freePlan});
    for (const char* role : {"Admin", "Member"})
        _db.insert(QStringLiteral("INSERT INTO roles (workspace_id, name) VALUES (?, ?)"),
                   {id, QString::fromLatin1(role)});
    return id;
}

qint64 AccountStore::createUser(qint64 workspaceId, const QString& email,
                                const QString& passwordHash, const QString& firstName,
                                const QString& lastName, bool companyAdmin, bool active,
                                const QString& roleName) {
    // An explicit role name wins; without one, company admins get Admin and everyone else gets
    // Member.
    const QString role = roleName.isEmpty()
                             ? (companyAdmin ? QStringLiteral("Admin") : QStringLiteral("Member"))
                             : roleName;
    // The role row is inserted unless the insert conflicts, in which case it is ignored. Its id is
    // then looked up in either case, so a role named for the first time still resolves.
    _db.insert(QStringLiteral("INSERT OR IGNORE INTO roles (workspace_id, name) VALUES (?, ?)"),
               {workspaceId, role});
    const QVariant roleId =
        _db.scalar(QStringLiteral("SELECT id FROM roles WHERE workspace_id = ? AND name = ?"),
                   {workspaceId, role});
    // Returns the id from the users insert.
    return _db.insert(
        QStringLiteral(
            "INSERT INTO users (workspace_id, email, password_hash, first_name, last_name, "
            "role_id, is_company_admin, is_active, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, "
            "?, ?)"),
        {workspaceId, email.trimmed(), passwordHash, firstName, lastName, roleId,
         companyAdmin ? 1 : 0, active ? 1 : 0, _clock.nowIso()});
}

// Same create-or-fetch pattern as for roles, so calling it twice with one name returns the same
// id.
qint64 AccountStore::ensureDepartment(qint64 workspaceId, const QString& name) {
    _db.insert(
        QStringLiteral("INSERT OR IGNORE INTO departments (workspace_id, name) VALUES (?, ?)"),
        {workspaceId, name});
    return _db
        .scalar(QStringLiteral("SELECT id FROM departments WHERE workspace_id = ? AND name = ?"),
                {workspaceId, name})
        .toLongLong();
}

void AccountStore::addToDepartment(qint64 userId, qint64 departmentId) {
    _db.exec(QStringLiteral("INSERT OR IGNORE INTO user_departments (user_id, department_id) "
                            "VALUES (?, ?)"),
             {userId, departmentId});
}

// Activating a user also activates that user's workspace, through the subquery on workspace_id.
void AccountStore::activate(qint64 userId) {
    _db.exec(QStringLiteral("UPDATE users SET is_active = 1 WHERE id = ?"), {userId});
    _db.exec(QStringLiteral("UPDATE workspaces SET is_active = 1 WHERE id = (SELECT workspace_id "
                            "FROM users WHERE id = ?)"),
             {userId});
}

// Does nothing for a missing or already active user, so only an unfinished signup is removed.
void AccountStore::discardPendingSignup(qint64 userId) {
    const auto u = userById(userId);
    if (!u || JsonForms::flag(u->value("is_active")))
        return;
    const qint64 ws = u->value("workspace_id").toLongLong();
    _db.exec(QStringLiteral("DELETE FROM users WHERE id = ?"), {userId});
    // Only a workspace that never went live and has nobody left in it goes with it.
    _db.exec(QStringLiteral("DELETE FROM workspaces WHERE id = ? AND is_active = 0 AND NOT EXISTS "
                            "(SELECT 1 FROM users WHERE workspace_id = ?)"),
             {ws, ws});
}

// Storing a new hash also clears must_change_password.
void AccountStore::setPassword(qint64 userId, const QString& passwordHash) {
    _db.exec(
        QStringLiteral("UPDATE users SET password_hash = ?, must_change_password = 0 WHERE id = ?"),
        {passwordHash, userId});
}

void AccountStore::touchLogin(qint64 userId) {
    _db.exec(QStringLiteral("UPDATE users SET last_login_at = ? WHERE id = ?"),
             {_clock.nowIso(), userId});
}

void AccountStore::touchLastSeen(qint64 userId) {
    _db.exec(QStringLiteral("UPDATE users SET last_seen = ? WHERE id = ?"),
             {_clock.nowIso(), userId});
}

// Only the five listed keys are applied, each as its own UPDATE. A JSON null writes SQL NULL, and
// other values are written as QJsonValue::toString gives them. Keys absent from changes keep their
// values, and the result is always true.
bool AccountStore::updateProfile(qint64 userId, const QJsonObject& changes) {
    for (const char* key : {"first_name", "last_name", "phone", "timezone", "avatar_url"}) {
        const QString k = QString::fromLatin1(key);
        if (!changes.contains(k))
            continue;
        const auto v = changes.value(k);
        // Column names come from the fixed list above, never from the request.
        _db.exec(QStringLiteral("UPDATE users SET %1 = ? WHERE id = ?").arg(k),
                 {v.isNull() ? QVariant() : QVariant(v.toString()), userId});
    }
    return true;
}

QJsonObject AccountStore::userMiniJson(const Row& user) {
    return JsonForms::userMini(user, online(user.value("id").toLongLong()));
}

// Returns an empty object when the workspace does not exist.
QJsonObject AccountStore::companyJson(qint64 workspaceId) {
    const auto w = _db.one(QStringLiteral("SELECT * FROM workspaces WHERE id = ?"), {workspaceId});
    if (!w)
        return {};
    return QJsonObject{{"id", workspaceId},
                       {"name", w->value("name").toString()},
                       {"slug", w->value("slug").toString()},
                       {"logo_url", JsonForms::text(w->value("logo_url"))},
                       {"brand_color", w->value("brand_color").toString()}};
}

// Returns JSON null when the workspace has no subscription row; max_users may itself be null.
QJsonValue AccountStore::subscriptionJson(qint64 workspaceId) {
    const auto s = _db.one(QStringLiteral("SELECT s.*, p.name AS plan_name, p.max_users FROM "
                                          "subscriptions s JOIN plans p ON p.id = s.plan_id WHERE "
                                          "s.workspace_id = ?"),
                           {workspaceId});
    if (!s)
        return QJsonValue::Null;
    return QJsonObject{
        {"status", s->value("status").toString()},
        {"plan", QJsonObject{{"id", s->value("plan_id").toLongLong()},
                             {"name", s->value("plan_name").toString()},
                             {"max_users", JsonForms::integerOrNull(s->value("max_users"))}}},
        {"billing_cycle", JsonForms::text(s->value("billing_cycle"))},
        {"current_period_end", JsonForms::text(s->value("current_period_end"))}};
}

// Runs its own queries for the role and the departments, and through companyJson and
// subscriptionJson for the company and subscription. role is null when role_id matches no role,
// and departments are ordered by name.
QJsonObject AccountStore::userJson(const Row& u) {
    const qint64 id = u.value("id").toLongLong();
    const qint64 ws = u.value("workspace_id").toLongLong();
    QJsonValue role = QJsonValue::Null;
    if (const auto r = _db.one(QStringLiteral("SELECT id, name FROM roles WHERE id = ?"),
                               {u.value("role_id")}))
        role =
            QJsonObject{{"id", r->value("id").toLongLong()}, {"name", r->value("name").toString()}};
    QJsonArray departments;
    for (const auto& d : _db.all(QStringLiteral("SELECT d.id, d.name FROM departments d JOIN "
                                                "user_departments ud ON ud.department_id = d.id "
                                                "WHERE ud.user_id = ? ORDER BY d.name"),
                                 {id}))
        departments.append(
            QJsonObject{{"id", d.value("id").toLongLong()}, {"name", d.value("name").toString()}});
    return QJsonObject{{"id", id},
                       {"email", u.value("email").toString()},
                       {"first_name", u.value("first_name").toString()},
                       {"last_name", u.value("last_name").toString()},
                       {"avatar_url", JsonForms::text(u.value("avatar_url"))},
                       {"phone", JsonForms::text(u.value("phone"))},
                       {"timezone", JsonForms::text(u.value("timezone"))},
                       {"is_company_admin", JsonForms::flag(u.value("is_company_admin"))},
                       {"is_online", online(id)},
                       {"last_seen", JsonForms::text(u.value("last_seen"))},
                       {"role", role},
                       {"departments", departments},
                       {"company", companyJson(ws)},
                       {"subscription", subscriptionJson(ws)},
                       {"must_change_password", JsonForms::flag(u.value("must_change_password"))},
                       {"last_login_at", JsonForms::text(u.value("last_login_at"))},
                       {"is_active", JsonForms::flag(u.value("is_active"))},
                       {"created_at", JsonForms::text(u.value("created_at"))}};
}

// The digest input joins purpose, lower-cased email and code with colons, so a code only matches
// the purpose it was issued for.
static QString codeDigest(const QString& email, const QString& purpose, const QString& code) {
    return TokenService::digest(purpose + QLatin1Char(':') + email.toLower() + QLatin1Char(':') +
                                code);
}

// randombytes_uniform returns a value from 0 to 999999 evenly, padded to six digits, so 4217
// becomes "004217". All earlier codes for the same email and purpose are marked used first,
// leaving the new one as the only live code; it expires lifetimeSecs from now.
QString AccountStore::issueCode(const QString& email, const QString& purpose, qint64 lifetimeSecs) {
    const QString code =
        QStringLiteral("%1").arg(randombytes_uniform(1000000), 6, 10, QLatin1Char('0'));
    const auto now = _clock.now();
    _db.exec(QStringLiteral("UPDATE one_time_codes SET used = 1 WHERE email = ? AND purpose = ?"),
             {email, purpose});
    _db.insert(QStringLiteral("INSERT INTO one_time_codes (email, purpose, code_hash, expires_at, "
                              "created_at) VALUES (?, ?, ?, ?, ?)"),
               {email, purpose, codeDigest(email, purpose, code),
                Clock::iso(now.addSecs(lifetimeSecs)), Clock::iso(now)});
    return code;
}

// Checks run in order on the newest unused code: missing, expired, out of attempts; then the
// attempt is counted before the code is compared. Expiry compares ISO strings, which order
// correctly only while both come from Clock in the same format. A wrong code on the last allowed
// attempt reports Exhausted: with maxAttempts 5, a stored count of 4 gives Exhausted and a count
// of 3 gives Wrong. A correct code marks the row used.
AccountStore::CodeCheck AccountStore::checkCode(const QString& email, const QString& purpose,
                                                const QString& code, int maxAttempts) {
    const auto row = _db.one(QStringLiteral("SELECT * FROM one_time_codes WHERE email = ? AND "
                                            "purpose = ? AND used = 0 ORDER BY id DESC LIMIT 1"),
                             {email, purpose});
    if (!row)
        return CodeCheck::Missing;
    const qint64 id = row->value("id").toLongLong();
    if (row->value("expires_at").toString() <= _clock.nowIso())
        return CodeCheck::Expired;
    if (row->value("attempts").toInt() >= maxAttempts)
        return CodeCheck::Exhausted;
    _db.exec(QStringLiteral("UPDATE one_time_codes SET attempts = attempts + 1 WHERE id = ?"),
             {id});
    if (row->value("code_hash").toString() != codeDigest(email, purpose, code))
        return row->value("attempts").toInt() + 1 >= maxAttempts ? CodeCheck::Exhausted
                                                                 : CodeCheck::Wrong;
    _db.exec(QStringLiteral("UPDATE one_time_codes SET used = 1 WHERE id = ?"), {id});
    return CodeCheck::Ok;
}

// Only the digest is stored; the plain token returned here is its one copy, valid for
// lifetimeSecs.
QString AccountStore::issueResetToken(qint64 userId, qint64 lifetimeSecs) {
    const QString token = TokenService::randomToken(32);
    _db.exec(QStringLiteral(
                 "INSERT INTO reset_tokens (token_hash, user_id, expires_at) VALUES (?, ?, ?)"),
             {TokenService::digest(token), userId, Clock::iso(_clock.now().addSecs(lifetimeSecs))});
    return token;
}

// A single UPDATE both checks and consumes the token, matching only an unused, unexpired row.
// changes() being exactly 1 means this call consumed it, so a second call with the same token gets
// nullopt. The user id is then read by the same digest.
std::optional<qint64> AccountStore::consumeResetToken(const QString& token) {
    const QString digest = TokenService::digest(token);
    _db.exec(
        QStringLiteral("UPDATE reset_tokens SET used = 1 WHERE token_hash = ? AND used = 0 AND "
                       "expires_at > ?"),
        {digest, _clock.nowIso()});
    if (_db.changes() != 1)
        return std::nullopt;
    return _db
        .scalar(QStringLiteral("SELECT user_id FROM reset_tokens WHERE token_hash = ?"), {digest})
        .toLongLong();
}
