#include "utils/device_headers.h"

#include <QSysInfo>

namespace selvarin {

namespace {
constexpr qsizetype kMaxDeviceNameChars = 120;
}

QByteArray deviceType() {
#if defined(Q_OS_WIN)
    return QByteArrayLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QByteArrayLiteral("macos");
#else
    return QByteArrayLiteral("linux");
#endif
}

QByteArray deviceNameFor(const QString& hostName) {
    // Count characters as code points so that a name is never cut inside a
    // surrogate pair; control characters would end the header line early.
    QString name;
    qsizetype chars = 0;
    for (const char32_t cp : hostName.toUcs4()) {
        if (chars == kMaxDeviceNameChars)
            break;
        if (cp < 0x20 || cp == 0x7f)
            continue;
        name += QString::fromUcs4(&cp, 1);
        ++chars;
    }
    if (name.trimmed().isEmpty())
        return QByteArrayLiteral("Device");
    return name.toUtf8();
}

HeaderList deviceHeaders() {
    return {{QByteArrayLiteral("X-Device-Type"), deviceType()},
            {QByteArrayLiteral("X-Device-Name"), deviceNameFor(QSysInfo::machineHostName())}};
}

} // namespace selvarin
