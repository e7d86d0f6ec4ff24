/*
 * Keeps the session tokens in memory and persists them through PreferencesStore only as
 * SecretProtector output in Base64, alongside plain entries for the user id, cached profile and
 * pins. init loads the store, waits for the protector, then loadTokens reads the refresh and
 * access entries, converting any entry not already in protected form and removing entries that
 * cannot be read. The accessors return the in-memory copies, so saveTokens and clear change what
 * callers see even when writing to the store fails.
 */
#include "services/storage_service.h"

#include "core/log.h"
#include "platform/secret_protector.h"
#include "services/preference_keys.h"
#include "services/preferences_store.h"

#include <QStringDecoder>
#include <exception>

namespace selvarin {

namespace {

// Strict Base64: any character outside the alphabet fails the decode, and an empty text counts as
// a failure rather than as zero bytes.
std::optional<QByteArray> fromBase64Strict(const QString& text) {
    const auto result = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result || text.isEmpty())
        return std::nullopt;
    return *result;
}

// Decodes without carrying state between calls; any invalid UTF-8 sequence makes the whole result
// nothing instead of producing replacement characters.
std::optional<QString> fromUtf8Strict(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString out = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return out;
}

} // namespace

StorageService::StorageService(PreferencesStore& prefs, SecretProtector& protector)
    : _prefs(prefs), _protector(protector) {}

QFuture<void> StorageService::init() {
    _prefs.load();
    // The continuation runs whether or not protection is ready, and it captures this, so the
    // service must outlive the returned future.
    return _protector.prepare().then([this](bool ready) {
        if (!ready)
            qCWarning(lcStorage) << "Secret protection unavailable: the session lasts for this "
                                    "run only and nothing is stored in the clear";
        loadTokens();
    });
}

void StorageService::loadTokens() {
    namespace keys = prefkeys;
    // A value under the older plain key wins: it becomes the token and is rewritten in protected
    // form, and this branch never looks at the protected entry.
    const QString legacy = _prefs.getString(keys::refreshTokenLegacy).value_or(QString());
    if (!legacy.isEmpty()) {
        _refreshToken = legacy;
        writeRefreshEncrypted(legacy);
        _prefs.remove(keys::refreshTokenLegacy);
    } else {
        const QString stored = _prefs.getString(keys::refreshTokenEnc).value_or(QString());
        if (!stored.isEmpty()) {
            // Three readings in turn: a protected blob, then a "PLAIN:" entry, otherwise the entry
            // is unreadable and is removed.
            const std::optional<QString> token = readEncrypted(stored);
            if (token) {
                _refreshToken = *token;
            } else if (const std::optional<QString> plain = unb64Plain(stored)) {
                _refreshToken = *plain;
                // Rewrite in protected form; when that fails the plain entry must not stay.
                writeRefreshEncrypted(*plain);
                // writeRefreshEncrypted swallows its failure and writes nothing, so an unchanged
                // entry means the protected rewrite did not happen.
                if (_prefs.getString(keys::refreshTokenEnc) == stored)
                    _prefs.remove(keys::refreshTokenEnc);
            } else {
                _prefs.remove(keys::refreshTokenEnc);
            }
        }
    }

    const QString access = _prefs.getString(keys::accessToken).value_or(QString());
    if (!access.isEmpty()) {
        // Any entry that does not read as a protected blob is taken verbatim as the token and then
        // rewritten in protected form.
        if (const std::optional<QString> token = readEncrypted(access)) {
            _accessToken = *token;
        } else {
            // An older entry in plain text: keep it and store it protected from now on.
            _accessToken = access;
            writeAccessEncrypted(access);
        }
    }
}

std::optional<QString> StorageService::readEncrypted(const QString& stored) {
    // "PLAIN:" entries are never handed to the protector; unb64Plain reads them.
    if (stored.startsWith(QStringLiteral("PLAIN:")))
        return std::nullopt;
    // Exceptions from the protector are logged and turned into nothing, so a failing unprotect
    // reads like an unusable entry.
    try {
        const std::optional<QByteArray> blob = fromBase64Strict(stored);
        if (!blob)
            return std::nullopt;
        const std::optional<QByteArray> plain = _protector.unprotect(*blob);
        if (!plain)
            return std::nullopt;
        return fromUtf8Strict(*plain);
    } catch (const std::exception& e) {
        qCWarning(lcStorage).noquote() << "DPAPI decrypt failed: " + QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

std::optional<QString> StorageService::unb64Plain(const QString& stored) {
    if (!stored.startsWith(QStringLiteral("PLAIN:")))
        return std::nullopt;
    // Skips the six characters of "PLAIN:"; the remainder must be strict Base64 of valid UTF-8.
    const std::optional<QByteArray> bytes = fromBase64Strict(stored.mid(6));
    if (!bytes)
        return std::nullopt;
    return fromUtf8Strict(*bytes);
}

void StorageService::writeRefreshEncrypted(const QString& token) {
    try {
        // On failure nothing is written, so the previous protected entry stays as it was.
        const QByteArray blob = _protector.protect(token.toUtf8());
        _prefs.setString(prefkeys::refreshTokenEnc, QString::fromLatin1(blob.toBase64()));
    } catch (const std::exception& e) {
        qCWarning(lcStorage).noquote()
            << "Refresh token not stored (protection failed): " + QString::fromUtf8(e.what());
    }
}

void StorageService::writeAccessEncrypted(const QString& token) {
    try {
        const QByteArray blob = _protector.protect(token.toUtf8());
        _prefs.setString(prefkeys::accessToken, QString::fromLatin1(blob.toBase64()));
    } catch (const std::exception& e) {
        // A failure removes the stored access entry, so no older value survives next to the new
        // in-memory token.
        _prefs.remove(prefkeys::accessToken);
        qCWarning(lcStorage).noquote()
            << "Access token not stored (protection failed): " + QString::fromUtf8(e.what());
    }
}

void StorageService::saveTokens(const QString& access, const QString& refresh) {
    // Memory is updated even if persisting fails, so the session still works for this run.
    _accessToken = access;
    writeAccessEncrypted(access);
    writeRefreshEncrypted(refresh);
    _refreshToken = refresh;
}

std::optional<qint64> StorageService::userId() const {
    return _prefs.getInt(prefkeys::userId);
}

void StorageService::saveUserId(qint64 id) {
    _prefs.setInt(prefkeys::userId, id);
}

std::optional<QString> StorageService::userData() const {
    return _prefs.getString(prefkeys::userData);
}

void StorageService::saveUserData(const QString& json) {
    _prefs.setString(prefkeys::userData, json);
}

QList<qint64> StorageService::pinnedUserIds() const {
    QList<qint64> ids;
    // A missing list reads as empty; entries that are not base-10 integers, such as "12a", are
    // skipped.
    for (const QString& text :
         _prefs.getStringList(prefkeys::pinnedUserIds).value_or(QStringList())) {
        bool ok = false;
        const qint64 id = text.toLongLong(&ok, 10);
        if (ok)
            ids.append(id);
    }
    return ids;
}

void StorageService::setPinnedUserIds(const QList<qint64>& ids) {
    QStringList texts;
    for (qint64 id : ids)
        texts.append(QString::number(id));
    _prefs.setStringList(prefkeys::pinnedUserIds, texts);
}

bool StorageService::pinsInitialized() const {
    return _prefs.getBool(prefkeys::pinsInitialized).value_or(false);
}

void StorageService::setPinsInitialized() {
    _prefs.setBool(prefkeys::pinsInitialized, true);
}

void StorageService::clear() {
    namespace keys = prefkeys;
    // Pins, the pins flag and every other key are not in this list and survive a sign-out.
    for (const QString* key : {&keys::accessToken, &keys::refreshTokenEnc,
                               &keys::refreshTokenLegacy, &keys::userId, &keys::userData})
        _prefs.remove(*key);
    _accessToken.reset();
    _refreshToken.reset();
}

} // namespace selvarin
