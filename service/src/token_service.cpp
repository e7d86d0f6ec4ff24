/*
 * Issues and checks signed access tokens in JWT form (compact JSON header and payload, base64url,
 * HMAC-SHA256) and opaque refresh tokens that the database holds only as SHA-256 hex digests.
 * loadOrCreateKey must succeed first: until it does the key is empty, verifyAccess rejects
 * everything and issued access tokens carry a signature made with an empty key. Refresh tokens are
 * single-use: rotateRefresh consumes one with a conditional update and issues a fresh one, while
 * the revoke methods only set revoked_at.
 */
#include "token_service.h"

#include "clock.h"
#include "database.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <sodium.h>

TokenService::TokenService(Database& db, const Clock& clock, QString keyPath, qint64 accessTtlSecs,
                           qint64 refreshTtlSecs)
    : _db(db), _clock(clock), _keyPath(std::move(keyPath)), _accessTtl(accessTtlSecs),
      _refreshTtl(refreshTtlSecs) {}

// An existing file must decode to at least 32 bytes; otherwise a new 32-byte random key is
// created, and NewOnly makes the open fail if the file appeared after the exists check.
bool TokenService::loadOrCreateKey(QString* error) {
    QFile f(_keyPath);
    if (f.exists()) {
        if (!f.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read the signing key file");
            return false;
        }
        // Trimming drops surrounding whitespace, such as a trailing newline, before decoding.
        _key = QByteArray::fromBase64(f.readAll().trimmed());
        if (_key.size() < 32) {
            *error = QStringLiteral("the signing key file is damaged");
            return false;
        }
        return true;
    }
    QByteArray key(32, Qt::Uninitialized);
    randombytes_buf(key.data(), size_t(key.size()));
    // Restrict permissions before the secret is written, not after.
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        *error = QStringLiteral("cannot create the signing key file");
        return false;
    }
    f.write(key.toBase64());
    f.close();
    _key = key;
    return true;
}

// No '=' padding, as JWT segments use: 12 bytes become 16 characters, and 32 bytes become 43.
QByteArray TokenService::base64Url(const QByteArray& data) {
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray TokenService::hmacSha256(const QByteArray& key, const QByteArray& data) {
    return QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Sha256);
}

QString TokenService::issueAccess(qint64 userId, qint64 workspaceId) const {
    const qint64 now = _clock.nowSecs();
    QJsonObject header{{"alg", "HS256"}, {"typ", "JWT"}};
    // The random jti makes two tokens issued to the same user in the same second differ.
    QJsonObject payload{{"token_type", "access"},  {"user_id", userId},
                        {"ws", workspaceId},       {"iat", now},
                        {"exp", now + _accessTtl}, {"jti", randomToken(12)}};
    const QByteArray signingInput =
        base64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.' +
        base64Url(QJsonDocument(payload).toJson(QJsonDocument::Compact));
    // The signature covers exactly the bytes "header.payload", the same input verifyAccess
    // rebuilds from the first two segments.
    return QString::fromLatin1(signingInput + '.' + base64Url(hmacSha256(_key, signingInput)));
}

std::optional<AccessClaims> TokenService::verifyAccess(const QString& token) const {
    const QByteArray raw = token.toLatin1();
    const auto parts = raw.split('.');
    // An empty key rejects every token, so nothing verifies before a key is loaded.
    if (parts.size() != 3 || _key.isEmpty())
        return std::nullopt;
    const QByteArray expected = hmacSha256(_key, parts[0] + '.' + parts[1]);
    const QByteArray given = QByteArray::fromBase64(parts[2], QByteArray::Base64UrlEncoding |
                                                                  QByteArray::OmitTrailingEquals);
    // The length check must come first because sodium_memcmp compares a fixed count of bytes; the
    // comparison takes the same time whichever byte differs.
    if (given.size() != expected.size() ||
        sodium_memcmp(given.constData(), expected.constData(), size_t(given.size())) != 0)
        return std::nullopt;
    const auto header = QJsonDocument::fromJson(QByteArray::fromBase64(
        parts[0], QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    // The algorithm is checked only after the signature, so the header has already been proven to
    // come from this key.
    if (header.object().value("alg").toString() != QLatin1String("HS256"))
        return std::nullopt;
    const auto payload = QJsonDocument::fromJson(
                             QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding |
                                                                  QByteArray::OmitTrailingEquals))
                             .object();
    // The payload must name itself an access token; any other token_type is rejected even with a
    // valid signature.
    if (payload.value("token_type").toString() != QLatin1String("access"))
        return std::nullopt;
    AccessClaims c;
    c.userId = payload.value("user_id").toInteger();
    c.workspaceId = payload.value("ws").toInteger();
    c.expiresAt = payload.value("exp").toInteger();
    // A missing or non-numeric user_id reads as 0 and is rejected; exp equal to the current second
    // already counts as expired.
    if (c.userId <= 0 || c.expiresAt <= _clock.nowSecs())
        return std::nullopt;
    return c;
}

QString TokenService::randomToken(int bytes) {
    QByteArray buf(bytes, Qt::Uninitialized);
    randombytes_buf(buf.data(), size_t(buf.size()));
    return QString::fromLatin1(base64Url(buf));
}

// 64 hex characters; lookups hash the presented token again, so the plain token never has to be
// stored.
QString TokenService::digest(const QString& secret) {
    return QString::fromLatin1(
        QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString TokenService::issueRefresh(qint64 userId, const QString& device) {
    const QString token = randomToken(32);
    const auto now = _clock.now();
    _db.insert(
        QStringLiteral("INSERT INTO refresh_tokens (token_hash, user_id, expires_at, device, "
                       "created_at) VALUES (?, ?, ?, ?, ?)"),
        {digest(token), userId, Clock::iso(now.addSecs(_refreshTtl)), device.left(120),
         Clock::iso(now)});
    return token;
}

std::optional<RotatedTokens> TokenService::rotateRefresh(const QString& token,
                                                         const QString& device) {
    // Empty or oversized input (over 200 characters) is refused before any hashing or query.
    if (token.isEmpty() || token.size() > 200)
        return std::nullopt;
    const QString now = _clock.nowIso();
    // The conditional UPDATE is the consumption: of two concurrent uses only one changes a row.
    _db.exec(QStringLiteral("UPDATE refresh_tokens SET revoked_at = ? WHERE token_hash = ? AND "
                            "revoked_at IS NULL AND expires_at > ?"),
             {now, digest(token), now});
    // Zero changes means the token is unknown, already revoked or expired.
    if (_db.changes() != 1)
        return std::nullopt;
    const auto row = _db.one(
        QStringLiteral("SELECT t.user_id FROM refresh_tokens t JOIN users u ON u.id = t.user_id "
                       "WHERE t.token_hash = ? AND u.is_active = 1"),
        {digest(token)});
    // For an inactive user the old token stays consumed and no new one is issued.
    if (!row)
        return std::nullopt;
    RotatedTokens r;
    r.userId = row->value("user_id").toLongLong();
    r.refresh = issueRefresh(r.userId, device);
    return r;
}

void TokenService::revokeRefresh(const QString& token) {
    // Already revoked tokens are left alone, keeping their first revoked_at.
    _db.exec(QStringLiteral("UPDATE refresh_tokens SET revoked_at = ? WHERE token_hash = ? AND "
                            "revoked_at IS NULL"),
             {_clock.nowIso(), digest(token)});
}

void TokenService::revokeAllForUser(qint64 userId) {
    _db.exec(QStringLiteral("UPDATE refresh_tokens SET revoked_at = ? WHERE user_id = ? AND "
                            "revoked_at IS NULL"),
             {_clock.nowIso(), userId});
}
