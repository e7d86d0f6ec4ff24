/*
 * Wraps libsodium's crypto_pwhash string API. initialise must succeed before hash or verify is
 * used. hash returns the encoded string, or an empty string when libsodium fails. verify checks a
 * password against a stored string.
 */
#include "password_hasher.h"

#include <QByteArray>
#include <sodium.h>

namespace PasswordHasher {

bool initialise() {
    return sodium_init() >= 0;
}

QString hash(const QString& password) {
    const QByteArray pw = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, pw.constData(), quint64(pw.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return {};
    return QString::fromLatin1(out);
}

bool verify(const QString& password, const QString& storedHash) {
    const QByteArray pw = password.toUtf8();
    // An empty stored hash answers false without calling libsodium.
    const QByteArray h = storedHash.toLatin1();
    if (h.isEmpty())
        return false;
    return crypto_pwhash_str_verify(h.constData(), pw.constData(), quint64(pw.size())) == 0;
}

} // namespace PasswordHasher
