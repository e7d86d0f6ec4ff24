/*
 * Drives the update flow in order. A check stores the latest AppUpdate, downloadUpdate fetches its
 * installer to a path, and installUpdate hands that path to the service and exits the process once
 * the installer has started. Checks come from checkOnStart, a periodic poll and checkNow; only
 * checkNow sets isChecking and reports its outcome to the caller. Every state change is announced
 * through the single changed signal.
 */
#include "providers/update_provider.h"

#include "core/log.h"
#include "services/future_chain.h"
#include "services/update_service.h"

#include <QPointer>
#include <QPromise>

namespace selvarin {

using namespace std::chrono_literals;

namespace {
// Error handler for background polls, which fail silently and keep the last stored update.
void ignore(const std::exception_ptr&) {}
} // namespace

UpdateProvider::UpdateProvider(UpdateService& service, Clock& clock,
                               std::function<void(int)> exitProcess, QObject* parent)
    : QObject(parent), _service(service), _clock(clock), _exitProcess(std::move(exitProcess)) {}

void UpdateProvider::store(const AppUpdate& update) {
    _update = update;
    emit changed();
}

QFuture<void> UpdateProvider::checkOnStart() {
    return settle(
        _service.checkForUpdate(), this, [this](const AppUpdate& update) { store(update); },
        [](const std::exception_ptr& error) {
            // A failed startup check is only logged; the stored update stays as it was.
            qCInfo(lcUpdate).noquote() << "Update check failed: " + describeError(error);
        });
}

void UpdateProvider::startPolling() {
    // 1800 s is 30 minutes. The handle returned by the clock replaces the one held before, and
    // each poll answer goes through store just like the startup check.
    _pollTimer = _clock.periodic(1800s, [this] {
        settle(
            _service.checkForUpdate(), this, [this](const AppUpdate& update) { store(update); },
            ignore);
    });
}

QFuture<bool> UpdateProvider::checkNow() {
    // While a check is running, another call starts no second request and answers at once with the
    // last stored answer.
    if (_isChecking)
        return QtFuture::makeReadyFuture(updateAvailable());
    _isChecking = true;
    emit changed();
    // The check needs its own promise so the caller can receive a bool or the check's error, while
    // settle only reports that the call has settled.
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    settle(
        _service.checkForUpdate(), this,
        [this, promise](const AppUpdate& update) {
            _update = update;
            _isChecking = false;
            emit changed();
            promise->addResult(update.updateAvailable);
            promise->finish();
        },
        [this, promise](const std::exception_ptr& error) {
            _isChecking = false;
            emit changed();
            // Hand the check's own error to the caller.
            if (error)
                promise->setException(error);
            else
                promise->future().cancel();
            promise->finish();
        });
    return promise->future();
}

QFuture<void> UpdateProvider::downloadUpdate() {
    // With no stored update or no download URL there is nothing to fetch, so the method returns a
    // finished future and changes no state.
    if (!_update || !_update->downloadUrl)
        return QtFuture::makeReadyFuture();
    _isDownloading = true;
    _downloadProgress = 0;
    _downloadError.reset();
    emit changed();
    // The progress callback can be called after this provider is gone, so it holds a guarded
    // pointer and drops reports once the provider is destroyed.
    QPointer<UpdateProvider> self(this);
    return settle(
        _service.downloadInstaller(*_update->downloadUrl,
                                   [self](qint64 received, qint64 total) {
                                       // A total of zero or less means the size is unknown and
                                       // would divide by zero; progress then stays where it was.
                                       // For example, 512 of 2048 bytes gives 0.25.
                                       if (!self || total <= 0)
                                           return;
                                       self->_downloadProgress = double(received) / double(total);
                                       emit self->changed();
                                   }),
        this,
        [this](const QString& path) {
            _downloadedPath = path;
            _isDownloading = false;
            emit changed();
        },
        [this](const std::exception_ptr& error) { failDownload(describeError(error)); });
}

// Shared by download and install failures. Clearing the path makes installUpdate refuse to run
// until a new download succeeds.
void UpdateProvider::failDownload(const QString& reason) {
    _isDownloading = false;
    _downloadedPath.reset();
    _downloadError = QStringLiteral("Download failed: ") + reason;
    emit changed();
}

QFuture<void> UpdateProvider::installUpdate() {
    // The installer path and the URL it came from are both required.
    if (!_downloadedPath || !_update || !_update->downloadUrl)
        return QtFuture::makeReadyFuture();
    return settle(
        _service.launchInstaller(*_downloadedPath, *_update->downloadUrl), this,
        [this](const QString& problem) {
            // The service reports a launch problem as a non-empty string, not as a failed future;
            // an empty string means the installer started.
            if (!problem.isEmpty()) {
                qCWarning(lcUpdate).noquote() << "Installer not started: " + problem;
                failDownload(problem);
                return;
            }
            // The installer replaces the program; it must not find us running.
            if (_exitProcess)
                _exitProcess(0);
        },
        [this](const std::exception_ptr& error) { failDownload(describeError(error)); });
}

void UpdateProvider::dismiss() {
    // A forced update cannot be dismissed. Otherwise, dropping the stored answer makes
    // updateAvailable false until the next check stores a new one.
    if (!_update || _update->forceUpdate)
        return;
    _update.reset();
    emit changed();
}

} // namespace selvarin
