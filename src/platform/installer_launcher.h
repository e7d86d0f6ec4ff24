#pragma once

#include <QByteArray>
#include <QString>

namespace selvarin {

// Starts a downloaded installer only when it is proven to come from us.
class InstallerLauncher {
public:
    virtual ~InstallerLauncher() = default;
    // Verifies `installerPath` against its detached `signature` and starts it
    // detached, without arguments or a shell. Returns an empty text when it
    // was started, otherwise the reason it was not.
    virtual QString verifyAndStart(const QString& installerPath, const QByteArray& signature) = 0;
};

} // namespace selvarin
