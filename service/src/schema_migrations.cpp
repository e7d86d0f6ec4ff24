/*
 * Holds the database schema as an ordered list of SQL steps and brings a database up to the latest
 * one. apply reads SQLite's user_version as the count of steps already run. It runs each missing
 * step in its own transaction and writes the new count inside that same transaction. A database at
 * version 0, such as a new file, gets every step, and one at 2 gets only steps 3 and 4. A database
 * newer than the list is refused rather than touched.
 */
#include "schema_migrations.h"

#include "database.h"

#include <QStringList>

namespace {

// Each entry is one version; its statements run in one transaction. Never edit a step that
// has shipped: add a new one.
const QList<QStringList>& steps() {
    // Within a step, statements run top to bottom, so tables come before the indexes and triggers
    // on them. A message row must set exactly one of receiver_id and group_id, per the CHECK. The
    // partial unique index stops one sender from storing two messages under the same temp_id,
    // while rows without a temp_id are not limited. messages_fts is an external-content FTS5 index
    // over messages.content keyed by id. After step 4 only the delete and update triggers keep it
    // in step, so inserts must add their own index rows. users.email is unique regardless of ASCII
    // letter case, through NOCASE.
    static const QList<QStringList> s = {
        // 1: accounts, sessions and one-time codes
        {
            R"(CREATE TABLE plans (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,
                 max_users INTEGER))",
            R"(INSERT INTO plans (name, max_users) VALUES ('Free', 10))",
            R"(CREATE TABLE workspaces (id INTEGER PRIMARY KEY, name TEXT NOT NULL,
                 slug TEXT NOT NULL UNIQUE, logo_url TEXT, brand_color TEXT NOT NULL DEFAULT '#2563EB',
                 is_active INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL))",
            R"(CREATE TABLE subscriptions (id INTEGER PRIMARY KEY,
                 workspace_id INTEGER NOT NULL UNIQUE REFERENCES workspaces(id) ON DELETE CASCADE,
                 plan_id INTEGER NOT NULL REFERENCES plans(id), status TEXT NOT NULL,
                 billing_cycle TEXT, current_period_end TEXT))",
            R"(CREATE TABLE roles (id INTEGER PRIMARY KEY,
                 workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
                 name TEXT NOT NULL, UNIQUE (workspace_id, name)))",
            R"(CREATE TABLE departments (id INTEGER PRIMARY KEY,
                 workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
                 name TEXT NOT NULL, UNIQUE (workspace_id, name)))",
            R"(CREATE TABLE users (id INTEGER PRIMARY KEY,
                 workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
                 email TEXT NOT NULL UNIQUE COLLATE NOCASE, password_hash TEXT NOT NULL,
                 first_name TEXT NOT NULL DEFAULT '', last_name TEXT NOT NULL DEFAULT '',
                 avatar_url TEXT, phone TEXT, timezone TEXT,
                 role_id INTEGER REFERENCES roles(id) ON DELETE SET NULL,
                 is_company_admin INTEGER NOT NULL DEFAULT 0, is_active INTEGER NOT NULL DEFAULT 0,
                 must_change_password INTEGER NOT NULL DEFAULT 0,
                 last_seen TEXT, last_login_at TEXT, created_at TEXT NOT NULL))",
            R"(CREATE INDEX users_workspace ON users(workspace_id))",
            R"(CREATE TABLE user_departments (
                 user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                 department_id INTEGER NOT NULL REFERENCES departments(id) ON DELETE CASCADE,
                 PRIMARY KEY (user_id, department_id)))",
            R"(CREATE TABLE one_time_codes (id INTEGER PRIMARY KEY, email TEXT NOT NULL COLLATE NOCASE,
                 purpose TEXT NOT NULL, code_hash TEXT NOT NULL, expires_at TEXT NOT NULL,
                 attempts INTEGER NOT NULL DEFAULT 0, used INTEGER NOT NULL DEFAULT 0,
                 created_at TEXT NOT NULL))",
            R"(CREATE INDEX one_time_codes_email ON one_time_codes(email, purpose))",
            R"(CREATE TABLE reset_tokens (token_hash TEXT PRIMARY KEY,
                 user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                 expires_at TEXT NOT NULL, used INTEGER NOT NULL DEFAULT 0))",
            R"(CREATE TABLE refresh_tokens (id INTEGER PRIMARY KEY, token_hash TEXT NOT NULL UNIQUE,
                 user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                 expires_at TEXT NOT NULL, revoked_at TEXT, device TEXT, created_at TEXT NOT NULL))",
        },
        // 2: messages, groups and media
        {
            R"(CREATE TABLE chat_groups (id INTEGER PRIMARY KEY,
                 workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
                 name TEXT NOT NULL, description TEXT, only_admin_can_send INTEGER NOT NULL DEFAULT 0,
                 created_by_id INTEGER REFERENCES users(id) ON DELETE SET NULL, icon_url TEXT,
                 created_at TEXT NOT NULL))",
            R"(CREATE TABLE group_members (
                 group_id INTEGER NOT NULL REFERENCES chat_groups(id) ON DELETE CASCADE,
                 user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                 is_admin INTEGER NOT NULL DEFAULT 0, joined_at TEXT NOT NULL,
                 PRIMARY KEY (group_id, user_id)))",
            R"(CREATE INDEX group_members_user ON group_members(user_id))",
            R"(CREATE TABLE messages (id INTEGER PRIMARY KEY,
                 workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
                 sender_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                 receiver_id INTEGER REFERENCES users(id) ON DELETE CASCADE,
                 group_id INTEGER REFERENCES chat_groups(id) ON DELETE CASCADE,
                 content TEXT NOT NULL DEFAULT '', media_url TEXT, media_type TEXT, media_name TEXT,
                 reply_to_id INTEGER REFERENCES messages(id) ON DELETE SET NULL,
                 forwarded_from_id INTEGER REFERENCES messages(id) ON DELETE SET NULL,
                 forwarded INTEGER NOT NULL DEFAULT 0,
                 status TEXT NOT NULL DEFAULT 'sent', is_edited INTEGER NOT NULL DEFAULT 0,
                 deleted_for_everyone INTEGER NOT NULL DEFAULT 0, temp_id TEXT,
                 created_at TEXT NOT NULL,
                 CHECK ((receiver_id IS NULL) <> (group_id IS NULL))))",
            R"(CREATE UNIQUE INDEX messages_sender_temp ON messages(sender_id, temp_id)
                 WHERE temp_id IS NOT NULL)",
            R"(CREATE INDEX messages_direct ON messages(sender_id, receiver_id, id))",
            R"(CREATE INDEX messages_direct_rev ON messages(receiver_id, sender_id, id))",
            R"(CREATE INDEX messages_group ON messages(group_id, id))",
            R"(CREATE TABLE hidden_messages (
                 message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
                 user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                 PRIMARY KEY (message_id, user_id)))",
            R"(CREATE TABLE reactions (
                 message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
                 user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                 emoji TEXT NOT NULL, created_at TEXT NOT NULL,
                 PRIMARY KEY (message_id, user_id, emoji)))",
            R"(CREATE VIRTUAL TABLE messages_fts USING fts5(content, content='messages',
                 content_rowid='id', tokenize='unicode61 remove_diacritics 2'))",
            R"(CREATE TRIGGER messages_fts_ai AFTER INSERT ON messages BEGIN
                 INSERT INTO messages_fts(rowid, content) VALUES (new.id, new.content); END)",
            R"(CREATE TRIGGER messages_fts_ad AFTER DELETE ON messages BEGIN
                 INSERT INTO messages_fts(messages_fts, rowid, content)
                 VALUES ('delete', old.id, old.content); END)",
            R"(CREATE TRIGGER messages_fts_au AFTER UPDATE OF content ON messages BEGIN
                 INSERT INTO messages_fts(messages_fts, rowid, content)
                 VALUES ('delete', old.id, old.content);
                 INSERT INTO messages_fts(rowid, content) VALUES (new.id, new.content); END)",
            R"(CREATE TABLE media_files (id INTEGER PRIMARY KEY, stored_name TEXT NOT NULL UNIQUE,
                 workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
                 uploader_id INTEGER REFERENCES users(id) ON DELETE SET NULL,
                 original_name TEXT NOT NULL, mime_type TEXT NOT NULL, size INTEGER NOT NULL,
                 created_at TEXT NOT NULL))",
        },
        // 3: calls, alerts, version answer and bug reports
        {
            R"(CREATE TABLE calls (id INTEGER PRIMARY KEY,
                 workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
                 caller_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                 callee_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                 room_name TEXT NOT NULL UNIQUE, status TEXT NOT NULL,
                 started_at TEXT NOT NULL, answered_at TEXT, ended_at TEXT))",
            R"(CREATE TABLE alerts (id INTEGER PRIMARY KEY,
                 workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
                 title TEXT NOT NULL, body TEXT NOT NULL, created_at TEXT NOT NULL))",
            R"(CREATE TABLE alert_reads (
                 alert_id INTEGER NOT NULL REFERENCES alerts(id) ON DELETE CASCADE,
                 user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                 PRIMARY KEY (alert_id, user_id)))",
            R"(CREATE TABLE app_versions (platform TEXT PRIMARY KEY, latest_build INTEGER NOT NULL,
                 latest_version TEXT NOT NULL, download_url TEXT, force_update INTEGER NOT NULL DEFAULT 0,
                 release_notes TEXT NOT NULL DEFAULT '', file_size INTEGER NOT NULL DEFAULT 0))",
            R"(CREATE TABLE bug_reports (id INTEGER PRIMARY KEY,
                 workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
                 user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                 category TEXT NOT NULL, subject TEXT NOT NULL, description TEXT NOT NULL,
                 screenshot_url TEXT, status TEXT NOT NULL DEFAULT 'open',
                 priority TEXT NOT NULL DEFAULT 'medium', admin_notes TEXT,
                 created_at TEXT NOT NULL, updated_at TEXT NOT NULL))",
            R"(CREATE TABLE service_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL))",
        },
        // 4: new messages are indexed for search by MessageStore::create itself. An insert
        // trigger makes every message insert a statement with its own savepoint, and the
        // full-text index writes out a new segment at each one; a plain insert into the index
        // is kept in memory until the transaction commits.
        {
            R"(DROP TRIGGER messages_fts_ai)",
        },
    };
    // The function-local static is built once, on first use, and every call returns that same
    // list. Indexes into it therefore stay stable during one run.
    return s;
}

} // namespace

// The version number is simply the number of steps: 4 with the list above. Appending a step raises
// it by one, and apply then runs that step on every existing database.
int SchemaMigrations::latestVersion() {
    return int(steps().size());
}

// error must point at a QString. It is written only when apply returns false. Steps that committed
// before a failure stay committed, so the next run resumes from the first step that did not.
bool SchemaMigrations::apply(Database& db, QString* error) {
    // user_version is an integer that SQLite keeps in the database header. A new database reads 0,
    // so every step runs.
    const int current = db.scalar(QStringLiteral("PRAGMA user_version")).toInt();
    // A database written by a later program would have tables this list does not know, so it is
    // refused untouched rather than partly migrated.
    if (current > latestVersion()) {
        *error = QStringLiteral("database schema %1 is newer than this program (%2)")
                     .arg(current)
                     .arg(latestVersion());
        return false;
    }
    // v counts steps already run, so steps()[v] is the step that becomes version v + 1. For
    // example, at version 2 the loop runs steps()[2] and steps()[3], ending at 4.
    for (int v = current; v < latestVersion(); ++v) {
        // One transaction per step makes a step apply completely or not at all. A failing
        // statement halfway through leaves no half-built tables behind.
        db.begin();
        for (const auto& sql : steps()[v]) {
            if (!db.exec(sql)) {
                // Rolling back discards this step's earlier statements. The stored version still
                // names the last complete step, so a later run retries this one from its start.
                db.rollback();
                *error = QStringLiteral("schema step %1 failed").arg(v + 1);
                return false;
            }
        }
        // PRAGMA cannot take a bound value; the number is ours, not input.
        db.exec(QStringLiteral("PRAGMA user_version = %1").arg(v + 1));
        // The version number is written inside the same transaction as the step's statements. A
        // successful commit therefore stores both together, and a failed one leaves the database
        // at the previous version.
        if (!db.commit()) {
            *error = QStringLiteral("schema step %1 could not be committed").arg(v + 1);
            return false;
        }
    }
    // Reached when every step has run, or at once when the database was already at latestVersion.
    return true;
}
