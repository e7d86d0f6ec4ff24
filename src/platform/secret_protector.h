#pragma once

#include <QByteArray>
#include <QFuture>
#include <optional>
#include <stdexcept>

namespace selvarin {

class ProtectError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Protects bytes so that only this user on this machine can read them back.
class SecretProtector {
public:
    virtual ~SecretProtector() = default;

    // Gets ready for protect/unprotect (for example fetches the key from the
    // desktop's secret store). Resolves to false when protection is unavailable
    // for this run; protect then throws and unprotect gives nothing.
    virtual QFuture<bool> prepare() = 0;

    // Throws ProtectError when the bytes cannot be protected.
    virtual QByteArray protect(const QByteArray& plain) = 0;
    // Nothing when the bytes were not protected by this user's key or are damaged.
    virtual std::optional<QByteArray> unprotect(const QByteArray& blob) = 0;
};

} // namespace selvarin
