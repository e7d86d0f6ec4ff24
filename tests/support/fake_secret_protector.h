#pragma once

#include "platform/secret_protector.h"

#include <QFuture>

namespace selvarin::test {

// Reversible stand-in for the desktop secret store: XOR with a per-instance
// key, with a tag so foreign or damaged blobs are refused like the real one.
class FakeSecretProtector final : public SecretProtector {
public:
    explicit FakeSecretProtector(char key = 0x5a) : _key(key) {}

    bool available = true;

    QFuture<bool> prepare() override { return QtFuture::makeReadyFuture(available); }

    QByteArray protect(const QByteArray& plain) override {
        if (!available)
            throw ProtectError("secret store unavailable");
        QByteArray out = QByteArrayLiteral("FK") + char(_key);
        for (char c : plain)
            out.append(char(c ^ _key));
        return out;
    }

    std::optional<QByteArray> unprotect(const QByteArray& blob) override {
        if (!available || blob.size() < 3 || !blob.startsWith("FK") || blob[2] != _key)
            return std::nullopt;
        QByteArray out;
        for (char c : blob.mid(3))
            out.append(char(c ^ _key));
        return out;
    }

private:
    char _key;
};

} // namespace selvarin::test
