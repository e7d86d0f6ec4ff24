/*
 * Declares the update provider that QML reads. Each property reads one field and is announced by
 * the single changed signal. The state is the optional last check answer, flags for a running
 * check and a running download, the download progress, the downloaded installer path or the
 * failure text, and the poll timer handle. The exit function is injected, so leaving the process
 * after the installer starts goes through the caller's function.
 */
#pragma once

#include "core/clock.h"
#include "models/app_update.h"

#include <QFuture>
#include <QObject>
#include <functional>
#include <optional>

namespace selvarin {

class UpdateService;

// The update state: the last answer of the version check, the installer
// download with its progress, and the start of a verified installer.
class UpdateProvider : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY changed)
    Q_PROPERTY(bool forceUpdate READ forceUpdate NOTIFY changed)
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY changed)
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY changed)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY changed)
    Q_PROPERTY(QString downloadError READ downloadErrorText NOTIFY changed)
public:
    UpdateProvider(UpdateService& service, Clock& clock, std::function<void(int)> exitProcess,
                   QObject* parent = nullptr);

    const std::optional<AppUpdate>& update() const { return _update; }
    // False both before any answer has arrived and when the answer says no update is available.
    bool updateAvailable() const { return _update && _update->updateAvailable; }
    bool forceUpdate() const { return _update && _update->forceUpdate; }
    bool isChecking() const { return _isChecking; }
    bool isDownloading() const { return _isDownloading; }
    double downloadProgress() const { return _downloadProgress; }
    const std::optional<QString>& downloadedPath() const { return _downloadedPath; }
    const std::optional<QString>& downloadError() const { return _downloadError; }
    // Gives QML an empty string when there is no error, in place of the optional.
    QString downloadErrorText() const { return _downloadError.value_or(QString()); }
    // False before startPolling and whenever the held timer is inactive.
    bool isPolling() const { return _pollTimer && _pollTimer->isActive(); }

    QFuture<void> checkOnStart();
    void startPolling();
    // Whether an update is available; fails with the check's error.
    QFuture<bool> checkNow();
    QFuture<void> downloadUpdate();
    QFuture<void> installUpdate();
    void dismiss();

signals:
    void changed();

private:
    void store(const AppUpdate& update);
    void failDownload(const QString& reason);

    UpdateService& _service;
    Clock& _clock;
    // Called with code 0 once the installer has started; if it is empty, the process keeps
    // running.
    std::function<void(int)> _exitProcess;
    std::optional<AppUpdate> _update;
    bool _isChecking = false;
    bool _isDownloading = false;
    // Fraction received, from 0 to 1; reset to 0 whenever a download starts.
    double _downloadProgress = 0;
    // Set only after a successful download and cleared by failDownload; installUpdate requires it.
    std::optional<QString> _downloadedPath;
    std::optional<QString> _downloadError;
    Timer _pollTimer;
};

} // namespace selvarin
