#pragma once

#include "models/app_update.h"
#include "services/http_exchange.h"

#include <QFuture>
#include <QNetworkAccessManager>
#include <functional>

namespace selvarin {

class ApiService;
class Clock;
class InstallerLauncher;

// The version check, the installer download and the verified start of the
// installer. The check uses a plain client of its own: no bearer token, no
// device headers, no retry and no renewal.
class UpdateService {
public:
    using Progress = std::function<void(qint64 received, qint64 total)>;

    UpdateService(ApiService& api, InstallerLauncher& launcher, Clock& clock, QString tempDir);

    // Fails with ApiError, or JsonTypeError for a mistyped answer.
    QFuture<AppUpdate> checkForUpdate();
    // Downloads into the temporary folder; the future gives the file's path.
    QFuture<QString> downloadInstaller(const QString& url, Progress onProgress);
    // Fetches the installer's detached signature (its address + ".sig") and
    // starts it only when it verifies. The future gives an empty text when the
    // installer was started, otherwise the reason it was not.
    QFuture<QString> launchInstaller(const QString& path, const QString& downloadUrl);

    // The file name a download address is saved under: its last path segment,
    // never one that could leave the temporary folder.
    static QString installerFileName(const QString& url);
    // The running platform's name as the version check sends it.
    static QString platformName();

    void setTimeouts(const HttpTimeouts& timeouts) { _timeouts = timeouts; }

private:
    QFuture<QByteArray> plainGet(const QString& url, qint64 maxBytes);

    ApiService& _api;
    InstallerLauncher& _launcher;
    Clock& _clock;
    QString _tempDir;
    QNetworkAccessManager _client;
    HttpTimeouts _timeouts{Millis(10000), Millis(10000), Millis(10000)};
};

} // namespace selvarin
