/*
 * Holds the service origin in one static string, set first from the build setting and replaced by
 * setOrigin, and builds every REST and media address from it at call time. validate decides
 * whether an origin may be used; initFromEnvironment stores the chosen origin before checking it,
 * so an invalid one is still in place when the error is returned.
 */
#include "config/api_config.h"

#include "config/build_config.h"

#include <QHostAddress>
#include <QUrl>

namespace selvarin {

namespace {

QString normalized(QString origin) {
    origin = origin.trimmed();
    while (origin.endsWith(u'/'))
        origin.chop(1);
    return origin;
}

QString& currentOrigin() {
    static QString value = normalized(QString::fromUtf8(build::kServiceOrigin));
    return value;
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

} // namespace

QString ApiConfig::origin() {
    return currentOrigin();
}

QString ApiConfig::restBase() {
    return origin() + QStringLiteral("/api/v1");
}

QString ApiConfig::endpoint(const QString& path) {
    return restBase() + path;
}

QString ApiConfig::callEnd(qint64 callId) {
    return endpoint(QStringLiteral("/chat/calls/%1/end/").arg(callId));
}

QString ApiConfig::mediaUrl(const QString& path) {
    if (path.startsWith(QLatin1String("http")))
        return path;
    return origin() + path;
}

void ApiConfig::setOrigin(const QString& origin) {
    currentOrigin() = normalized(origin);
}

std::optional<QString> ApiConfig::initFromEnvironment() {
    const QString fromEnv = qEnvironmentVariable("SELVARIN_SERVICE_ORIGIN").trimmed();
    setOrigin(fromEnv.isEmpty() ? QString::fromUtf8(build::kServiceOrigin) : fromEnv);
    return validate(origin());
}

std::optional<QString> ApiConfig::validate(const QString& origin) {
    const QUrl url(normalized(origin), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("The service address \"%1\" is not a valid URL.").arg(origin);
    if (!url.path().isEmpty() || url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty())
        return QStringLiteral("The service address \"%1\" must be an origin only, such as "
                              "https://chat.example.com.")
            .arg(origin);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return std::nullopt;
    if (scheme == QLatin1String("http")) {
        if (isLoopbackHost(url.host()))
            return std::nullopt;
        return QStringLiteral("The service at %1 must be reached over HTTPS; plain HTTP is only "
                              "allowed for this computer (localhost).")
            .arg(url.host());
    }
    return QStringLiteral("The service address \"%1\" must start with https://.").arg(origin);
}

} // namespace selvarin
