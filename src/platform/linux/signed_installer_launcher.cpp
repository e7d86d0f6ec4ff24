/*
 * Checks an installer file against a detached Ed25519 signature with libsodium, and only then
 * marks it executable and starts it through the start function. verifyAndStart reads the file,
 * hands the bytes to the static verify, and returns an empty string on success or a short reason
 * otherwise.
 */
#include "platform/linux/signed_installer_launcher.h"

#include <QFile>
#include <QProcess>
#include <sodium.h>

namespace selvarin {

SignedInstallerLauncher::SignedInstallerLauncher(QString publicKeyBase64,
                                                 std::function<bool(const QString&)> start)
    : _publicKeyBase64(std::move(publicKeyBase64)), _start(std::move(start)) {
    // An empty start function falls back to a detached QProcess with no arguments.
    if (!_start)
        _start = [](const QString& path) { return QProcess::startDetached(path, {}); };
}

QString SignedInstallerLauncher::verify(const QByteArray& data, const QByteArray& signature,
                                        const QByteArray& publicKey) {
    // The checks run in order, so a bad key is reported before a bad signature. A 32-byte key and
    // a 64-byte signature are required before libsodium is asked.
    if (sodium_init() < 0)
        return QStringLiteral("cryptography unavailable");
    if (publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return QStringLiteral("no update signing key is configured");
    if (signature.size() != crypto_sign_BYTES)
        return QStringLiteral("installer signature is missing or malformed");
    if (crypto_sign_verify_detached(
            reinterpret_cast<const unsigned char*>(signature.constData()),
            reinterpret_cast<const unsigned char*>(data.constData()), quint64(data.size()),
            reinterpret_cast<const unsigned char*>(publicKey.constData())) != 0)
        return QStringLiteral("installer signature does not verify");
    return {};
}

QString SignedInstallerLauncher::verifyAndStart(const QString& installerPath,
                                                const QByteArray& signature) {
    // A key that is not valid Base64 decodes to nothing and becomes an empty array, which verify
    // reports as no configured key. A 44-character Base64 text gives the 32 bytes it needs.
    const auto key = QByteArray::fromBase64Encoding(_publicKeyBase64.toLatin1(),
                                                    QByteArray::AbortOnBase64DecodingErrors);
    QFile file(installerPath);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read the installer");
    // The file is verified from the same bytes that are then made executable;
    // mapping avoids a second copy of a large installer in memory.
    const qint64 size = file.size();
    const uchar* mapped = size > 0 ? file.map(0, size) : nullptr;
    const QByteArray data =
        mapped ? QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), qsizetype(size))
               : file.readAll();
    const QString problem = verify(data, signature, key ? *key : QByteArray());
    file.close();
    if (!problem.isEmpty())
        return problem;
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    if (!_start(installerPath))
        return QStringLiteral("the installer could not be started");
    return {};
}

} // namespace selvarin
