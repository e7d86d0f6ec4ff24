/*
 * Encrypts and decrypts small secrets with a key held in the desktop secret store. prepare starts
 * a one-time chain: initialise libsodium, read the key, and, only when the entry is missing,
 * generate and store a new one. finish resolves the shared future exactly once. protect and
 * unprotect work only after a key of the right size is held; until then protect throws and
 * unprotect returns nothing.
 */
#include "platform/linux/keychain_secret_protector.h"

#include "core/log.h"

#include <QPromise>
#include <qt6keychain/keychain.h>
#include <sodium.h>

namespace selvarin {

namespace {

constexpr int kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr int kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr int kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;

bool sodiumReady() {
    // The function-local static runs sodium_init once per process and keeps its result for every
    // protector.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

} // namespace

struct KeychainSecretProtector::Pending {
    QPromise<bool> promise;
};

KeychainSecretProtector::KeychainSecretProtector(QString service, QString keyName, QObject* parent)
    : QObject(parent), _service(std::move(service)), _keyName(std::move(keyName)) {}

KeychainSecretProtector::~KeychainSecretProtector() {
    if (!_key.isEmpty())
        sodium_memzero(_key.data(), size_t(_key.size()));
    if (_pending) {
        // Nobody may wait forever on a protector that is gone; the wait ends
        // cancelled, so no continuation runs on owners that are going away too.
        _pending->promise.future().cancel();
        _pending->promise.finish();
    }
}

QFuture<bool> KeychainSecretProtector::prepare() {
    // Every later call gets the same future, even after it has finished, so the store is asked at
    // most once per object.
    if (_prepared)
        return *_prepared;
    _pending = std::make_shared<Pending>();
    _pending->promise.start();
    _prepared = _pending->promise.future();
    if (!sodiumReady())
        finish(false, QStringLiteral("libsodium could not be initialised"));
    else
        readKey();
    return *_prepared;
}

void KeychainSecretProtector::readKey() {
    auto* job = new QKeychain::ReadPasswordJob(_service, this);
    job->setAutoDelete(true);
    job->setInsecureFallback(false); // never keep the key in a plain file
    job->setKey(_keyName);
    connect(job, &QKeychain::Job::finished, this, [this, job] {
        if (job->error() == QKeychain::NoError) {
            const QByteArray key = job->binaryData();
            // A key of any other length is refused rather than used, since the cipher needs
            // exactly kKeyBytes.
            if (key.size() == kKeyBytes) {
                _key = key;
                finish(true);
            } else {
                // Not ours to overwrite: blobs of an earlier key could still be
                // recovered by a person fixing the entry.
                finish(false, QStringLiteral("the stored key has the wrong size"));
            }
        } else if (job->error() == QKeychain::EntryNotFound) {
            writeNewKey();
        } else {
            finish(false, job->errorString());
        }
    });
    job->start();
}

void KeychainSecretProtector::writeNewKey() {
    QByteArray key(kKeyBytes, Qt::Uninitialized);
    randombytes_buf(key.data(), size_t(key.size()));
    auto* job = new QKeychain::WritePasswordJob(_service, this);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(_keyName);
    job->setBinaryData(key);
    // The key is captured by value so that the lambda can wipe its own copy after handing it to
    // _key; mutable lets it write to that copy.
    connect(job, &QKeychain::Job::finished, this, [this, job, key]() mutable {
        if (job->error() == QKeychain::NoError) {
            _key = key;
            finish(true);
        } else {
            finish(false, job->errorString());
        }
        sodium_memzero(key.data(), size_t(key.size()));
    });
    job->start();
}

void KeychainSecretProtector::finish(bool ready, const QString& why) {
    if (!ready)
        qCWarning(lcStorage).noquote() << "Secret store unavailable:" << why;
    if (!_pending)
        return;
    // Moving _pending out first makes a second finish a no-op and leaves the destructor nothing to
    // cancel once the future is resolved.
    std::shared_ptr<Pending> pending = std::move(_pending);
    pending->promise.addResult(ready);
    pending->promise.finish();
}

QByteArray KeychainSecretProtector::protect(const QByteArray& plain) {
    if (_key.isEmpty())
        throw ProtectError("secret store unavailable");
    // For a 10-byte secret the buffer is 24 nonce bytes + 10 + 16 tag bytes = 50. The nonce sits
    // at the front, and the ciphertext with its tag is written right after it.
    QByteArray blob(kNonceBytes + plain.size() + kTagBytes, Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(blob.data());
    randombytes_buf(nonce, kNonceBytes);
    unsigned long long written = 0;
    const int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(
        nonce + kNonceBytes, &written, reinterpret_cast<const unsigned char*>(plain.constData()),
        size_t(plain.size()), nullptr, 0, nullptr, nonce,
        reinterpret_cast<const unsigned char*>(_key.constData()));
    if (rc != 0)
        throw ProtectError("encryption failed");
    // Resizing to the length the library reports keeps the blob exact even if it wrote less than
    // was reserved.
    blob.resize(kNonceBytes + qsizetype(written));
    return blob;
}

std::optional<QByteArray> KeychainSecretProtector::unprotect(const QByteArray& blob) {
    // A blob shorter than nonce plus tag (under 40 bytes) cannot hold a valid message, so it
    // yields nothing without calling the library.
    if (_key.isEmpty() || blob.size() < kNonceBytes + kTagBytes)
        return std::nullopt;
    const auto* nonce = reinterpret_cast<const unsigned char*>(blob.constData());
    // The plaintext length is the blob minus its 24-byte nonce and 16-byte tag, so a 50-byte blob
    // gives 10 bytes.
    QByteArray plain(blob.size() - kNonceBytes - kTagBytes, Qt::Uninitialized);
    unsigned long long written = 0;
    const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
        reinterpret_cast<unsigned char*>(plain.data()), &written, nullptr, nonce + kNonceBytes,
        size_t(blob.size() - kNonceBytes), nullptr, 0, nonce,
        reinterpret_cast<const unsigned char*>(_key.constData()));
    if (rc != 0)
        return std::nullopt; // another key, or damaged
    plain.resize(qsizetype(written));
    return plain;
}

} // namespace selvarin
