#pragma once

#include "platform/installer_launcher.h"

#include <functional>

namespace selvarin {

// Linux: a detached Ed25519 signature over the whole file, checked with the
// public key from the build settings. An unverified file is never started.
class SignedInstallerLauncher final : public InstallerLauncher {
public:
    // `publicKeyBase64`: the 32-byte Ed25519 key, Base64. `start` launches the
    // program detached (defaults to QProcess::startDetached).
    explicit SignedInstallerLauncher(QString publicKeyBase64,
                                     std::function<bool(const QString&)> start = {});
    QString verifyAndStart(const QString& installerPath, const QByteArray& signature) override;

    // Empty text when `signature` is a valid signature of `data` by `publicKey`.
    static QString verify(const QByteArray& data, const QByteArray& signature,
                          const QByteArray& publicKey);

private:
    QString _publicKeyBase64;
    std::function<bool(const QString&)> _start;
};

} // namespace selvarin
