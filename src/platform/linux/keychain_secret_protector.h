#pragma once

#include "platform/secret_protector.h"

#include <QObject>
#include <QString>
#include <optional>

namespace selvarin {

// Protection bound to this user's desktop secret store: a random 32-byte key
// kept by the Secret Service (through QtKeychain), and XChaCha20-Poly1305 with
// a fresh nonce for every blob (blob = 24-byte nonce, then the ciphertext with
// its tag). Without a reachable secret store nothing can be protected, so
// callers keep secrets in memory for the run instead of writing them in clear.
class KeychainSecretProtector final : public QObject, public SecretProtector {
    Q_OBJECT
public:
    // `service` and `keyName` name the key's entry in the secret store.
    explicit KeychainSecretProtector(QString service = QStringLiteral("Selvarin"),
                                     QString keyName = QStringLiteral("token-protection-key"),
                                     QObject* parent = nullptr);
    ~KeychainSecretProtector() override;

    // Loads the key, or makes and stores one when the store has none. A store
    // that is locked, refuses access or is missing leaves protection off: an
    // existing key is never replaced, since that would orphan every blob made
    // with it.
    QFuture<bool> prepare() override;
    QByteArray protect(const QByteArray& plain) override;
    std::optional<QByteArray> unprotect(const QByteArray& blob) override;

    bool isReady() const { return !_key.isEmpty(); }

private:
    void readKey();
    void writeNewKey();
    void finish(bool ready, const QString& why = {});

    QString _service;
    QString _keyName;
    QByteArray _key;
    std::optional<QFuture<bool>> _prepared;
    struct Pending;
    std::shared_ptr<Pending> _pending;
};

} // namespace selvarin
