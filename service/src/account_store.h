#pragma once

#include "database.h"
#include "http_router.h"

#include <QJsonObject>
#include <optional>

class Clock;
class PresenceView;

// Workspaces, users, roles, departments, subscriptions and one-time codes.
class AccountStore {
public:
    enum class CodeCheck { Ok, Wrong, Expired, Exhausted, Missing };

    AccountStore(Database& db, const Clock& clock);
    void setPresence(const PresenceView* presence) { _presence = presence; }

    std::optional<Row> userById(qint64 id);
    std::optional<Row> userByEmail(const QString& email);
    std::optional<Row> workspaceBySlug(const QString& slug);
    std::optional<AuthUser> authUser(qint64 id);
    // A user of the given workspace who has finished sign-up; anything else is "not found".
    std::optional<Row> colleague(qint64 workspaceId, qint64 userId);
    // The same test when the row itself is not needed.
    bool isColleague(qint64 workspaceId, qint64 userId);
    QList<Row> colleagues(qint64 workspaceId);

    qint64 createWorkspace(const QString& name, const QString& slug, bool active);
    qint64 createUser(qint64 workspaceId, const QString& email, const QString& passwordHash,
                      const QString& firstName, const QString& lastName, bool companyAdmin,
                      bool active, const QString& roleName = QString());
    qint64 ensureDepartment(qint64 workspaceId, const QString& name);
    void addToDepartment(qint64 userId, qint64 departmentId);
    void activate(qint64 userId);
    // Drops an unconfirmed sign-up so that the same e-mail or slug can start over.
    void discardPendingSignup(qint64 userId);
    void setPassword(qint64 userId, const QString& passwordHash);
    void touchLogin(qint64 userId);
    void touchLastSeen(qint64 userId);
    bool updateProfile(qint64 userId, const QJsonObject& changes);

    QJsonObject userJson(const Row& user);
    QJsonObject userMiniJson(const Row& user);
    QJsonObject companyJson(qint64 workspaceId);
    QJsonValue subscriptionJson(qint64 workspaceId);

    // Stores a fresh 6-digit code, replacing any earlier one for the same purpose.
    QString issueCode(const QString& email, const QString& purpose, qint64 lifetimeSecs = 600);
    CodeCheck checkCode(const QString& email, const QString& purpose, const QString& code,
                        int maxAttempts = 5);

    QString issueResetToken(qint64 userId, qint64 lifetimeSecs = 900);
    std::optional<qint64> consumeResetToken(const QString& token);

private:
    bool online(qint64 id) const;

    Database& _db;
    const Clock& _clock;
    const PresenceView* _presence = nullptr;
};
