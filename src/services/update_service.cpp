/*
 * Talks to the update endpoints through HttpExchange on a bare QNetworkAccessManager, leaves the
 * installer download to ApiService and the signature check and start to InstallerLauncher.
 * plainGet turns one exchange into a QFuture that fails with ApiError on transport errors or
 * non-2xx statuses; checkForUpdate and launchInstaller chain on it. The expected order is
 * checkForUpdate, downloadInstaller, then launchInstaller with the downloaded path and the same
 * address.
 */
#include "services/update_service.h"

#include "config/api_config.h"
#include "config/build_config.h"
#include "core/json.h"
#include "platform/installer_launcher.h"
#include "services/api_error.h"
#include "services/api_service.h"

#include <QJsonDocument>
#include <QPromise>
#include <QUrl>
#include <QUrlQuery>

namespace selvarin {

UpdateService::UpdateService(ApiService& api, InstallerLauncher& launcher, Clock& clock,
                             QString tempDir)
    : _api(api), _launcher(launcher), _clock(clock), _tempDir(std::move(tempDir)) {}

// Chosen at compile time: every non-Windows build reports linux.
QString UpdateService::platformName() {
#ifdef Q_OS_WIN
    return QStringLiteral("windows");
#else
    return QStringLiteral("linux");
#endif
}

QString UpdateService::installerFileName(const QString& url) {
    QString name = url.section(u'/', -1);
    // A query or fragment is not part of the file's name.
    name = name.section(u'?', 0, 0).section(u'#', 0, 0);
    // A backslash could act as a path separator on Windows, so it cannot survive into the name.
    name.replace(u'\\', u'_');
    // These names would resolve to the folder itself or its parent.
    if (name.isEmpty() || name == u"." || name == u"..")
        name = QStringLiteral("selvarin-installer");
    return name;
}

QFuture<QByteArray> UpdateService::plainGet(const QString& url, qint64 maxBytes) {
    // Shared with the completion callback, which runs after this call has returned.
    auto promise = std::make_shared<QPromise<QByteArray>>();
    promise->start();
    HttpExchange::Options options;
    options.timeouts = _timeouts;
    options.maxBodyBytes = maxBytes;
    HttpExchange::start(
        _client, _clock, QNetworkRequest(QUrl(url)), QByteArrayLiteral("GET"), QByteArray(),
        options, [promise](HttpExchange::Result result) {
            if (result.error) {
                promise->setException(*result.error);
            } else if (result.status < 200 || result.status > 299) {
                // The error carries the status and the body when that parses as a JSON object,
                // otherwise null.
                ApiError error(
                    ApiError::Kind::badResponse,
                    QStringLiteral("Request failed with status code %1").arg(result.status));
                const QJsonDocument doc = QJsonDocument::fromJson(result.body);
                error.setResponse(result.status, doc.isObject() ? QJsonValue(doc.object())
                                                                : QJsonValue(QJsonValue::Null));
                promise->setException(error);
            } else {
                promise->addResult(result.body);
            }
            promise->finish();
        });
    return promise->future();
}

QFuture<AppUpdate> UpdateService::checkForUpdate() {
    QUrl url(ApiConfig::endpoint(QStringLiteral("/app/check-version/")));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("platform"), platformName());
    query.addQueryItem(QStringLiteral("current_build"), QString::number(build::kBuildNumber));
    url.setQuery(query);
    // The answer is capped at 1 MiB; a body that is not a JSON object fails the future with
    // ApiError.
    return plainGet(url.toString(), 1024 * 1024).then([](const QByteArray& body) {
        const std::optional<QJsonObject> answer = json::parseObject(body);
        if (!answer)
            throw ApiError(ApiError::Kind::unknown,
                           QStringLiteral("The version check answer is not a JSON object"));
        return AppUpdate::fromJson(*answer);
    });
}

QFuture<QString> UpdateService::downloadInstaller(const QString& url, Progress onProgress) {
    // Saved as the temporary folder plus installerFileName, never as a path taken whole from the
    // address.
    return _api.download(url, _tempDir + u'/' + installerFileName(url), std::move(onProgress));
}

QFuture<QString> UpdateService::launchInstaller(const QString& path, const QString& downloadUrl) {
    // The signature fetch is capped at 4096 bytes.
    return plainGet(downloadUrl + QStringLiteral(".sig"), 4096)
        .then([this, path](const QByteArray& signature) {
            // The signature may be published raw (64 bytes) or as Base64 text.
            QByteArray raw = signature;
            // Exactly 64 bytes are used as they are; anything else is trimmed and Base64-decoded,
            // and a text that does not decode is passed on as an empty signature.
            if (raw.size() != 64) {
                const auto decoded = QByteArray::fromBase64Encoding(
                    signature.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
                raw = decoded ? *decoded : QByteArray();
            }
            return _launcher.verifyAndStart(path, raw);
        })
        .onFailed([](const std::exception& e) {
            // Any failure along the chain, including a failed signature fetch, becomes the reason
            // text instead of a failed future.
            return QStringLiteral("installer signature unavailable (%1)")
                .arg(QString::fromUtf8(e.what()));
        });
}

} // namespace selvarin
