#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

class Clock;
class Database;

struct AccessClaims {
    qint64 userId = 0;
    qint64 workspaceId = 0;
    qint64 expiresAt = 0;
};

struct RotatedTokens {
    qint64 userId = 0;
    QString refresh;
};

// Access tokens are HS256 JWTs with "exp"; refresh tokens are opaque random strings of which
// only a SHA-256 digest is stored, replaced on every use.
class TokenService {
public:
    TokenService(Database& db, const Clock& clock, QString keyPath, qint64 accessTtlSecs,
                 qint64 refreshTtlSecs = 30LL * 24 * 3600);

    // Loads the signing key, creating it with owner-only permissions on first start.
    bool loadOrCreateKey(QString* error);

    QString issueAccess(qint64 userId, qint64 workspaceId) const;
    std::optional<AccessClaims> verifyAccess(const QString& token) const;

    QString issueRefresh(qint64 userId, const QString& device);
    // Consumes a refresh token: answers the owner and its replacement, or nothing when the
    // token is unknown, expired or already used.
    std::optional<RotatedTokens> rotateRefresh(const QString& token, const QString& device);
    void revokeRefresh(const QString& token);
    void revokeAllForUser(qint64 userId);

    qint64 accessTtlSecs() const { return _accessTtl; }

    static QString randomToken(int bytes = 32);
    static QString digest(const QString& secret);
    static QByteArray base64Url(const QByteArray& data);
    static QByteArray hmacSha256(const QByteArray& key, const QByteArray& data);

private:
    Database& _db;
    const Clock& _clock;
    QString _keyPath;
    qint64 _accessTtl;
    qint64 _refreshTtl;
    QByteArray _key;
};
