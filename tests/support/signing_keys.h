/*
 * Generates a fresh Ed25519 key pair with libsodium on construction and makes detached signatures
 * with it, exposing the public key as Base64 for code under test that verifies them.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <sodium.h>

namespace selvarin::test {

// A throwaway Ed25519 key pair for signing test installers.
struct SigningKeys {
    QByteArray publicKey{crypto_sign_PUBLICKEYBYTES, '\0'};
    QByteArray secretKey{crypto_sign_SECRETKEYBYTES, '\0'};

    // sodium_init must succeed before any other libsodium call; otherwise the test aborts through
    // qFatal.
    SigningKeys() {
        if (sodium_init() < 0)
            qFatal("libsodium unavailable");
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                            reinterpret_cast<unsigned char*>(secretKey.data()));
    }
    // The signature is always crypto_sign_BYTES long; the null pointer skips reporting its length.
    QByteArray sign(const QByteArray& data) const {
        QByteArray sig(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(data.constData()),
                             quint64(data.size()),
                             reinterpret_cast<const unsigned char*>(secretKey.constData()));
        return sig;
    }
    QString publicBase64() const { return QString::fromLatin1(publicKey.toBase64()); }
};

} // namespace selvarin::test
