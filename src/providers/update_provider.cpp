#include "providers/update_provider.h"

#include "core/log.h"
#include "services/update_service.h"

#include <QPromise>
#include <exception>

namespace selvarin {

using namespace std::chrono_literals;

namespace {
QString describe(const std::exception& e) {
    return QString::fromUtf8(e.what());
}
} // namespace

UpdateProvider::UpdateProvider(UpdateService& service, Clock& clock,
                               std::function<void(int)> exitProcess, QObject* parent)
    : QObject(parent), _service(service), _clock(clock), _exitProcess(std::move(exitProcess)) {}

void UpdateProvider::store(const AppUpdate& update) {
    _update = update;
    emit changed();
}

QFuture<void> UpdateProvider::checkOnStart() {
    return _service.checkForUpdate()
        .then(this, [this](const AppUpdate& update) { store(update); })
        .onFailed(this, [](const std::exception& e) {
            qCInfo(lcUpdate).noquote() << "Update check failed: " + describe(e);
        });
}

void UpdateProvider::startPolling() {
    _pollTimer = _clock.periodic(1800s, [this] {
        _service.checkForUpdate()
            .then(this, [this](const AppUpdate& update) { store(update); })
            .onFailed(this, [](const std::exception&) {});
    });
}

QFuture<bool> UpdateProvider::checkNow() {
    if (_isChecking)
        return QtFuture::makeReadyFuture(updateAvailable());
    _isChecking = true;
    emit changed();
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    _service.checkForUpdate()
        .then(this,
              [this, promise](const AppUpdate& update) {
                  _update = update;
                  _isChecking = false;
                  emit changed();
                  promise->addResult(update.updateAvailable);
                  promise->finish();
              })
        .onFailed(this, [this, promise](const std::exception&) {
            _isChecking = false;
            emit changed();
            // Hand the check's own error to the caller.
            promise->setException(std::current_exception());
            promise->finish();
        });
    return promise->future();
}

QFuture<void> UpdateProvider::downloadUpdate() {
    if (!_update || !_update->downloadUrl)
        return QtFuture::makeReadyFuture();
    _isDownloading = true;
    _downloadProgress = 0;
    _downloadError.reset();
    emit changed();
    return _service
        .downloadInstaller(*_update->downloadUrl,
                           [this](qint64 received, qint64 total) {
                               if (total <= 0)
                                   return;
                               _downloadProgress = double(received) / double(total);
                               emit changed();
                           })
        .then(this,
              [this](const QString& path) {
                  _downloadedPath = path;
                  _isDownloading = false;
                  emit changed();
              })
        .onFailed(this, [this](const std::exception& e) { failDownload(describe(e)); });
}

void UpdateProvider::failDownload(const QString& reason) {
    _isDownloading = false;
    _downloadedPath.reset();
    _downloadError = QStringLiteral("Download failed: ") + reason;
    emit changed();
}

QFuture<void> UpdateProvider::installUpdate() {
    if (!_downloadedPath || !_update || !_update->downloadUrl)
        return QtFuture::makeReadyFuture();
    return _service.launchInstaller(*_downloadedPath, *_update->downloadUrl)
        .then(this, [this](const QString& problem) {
            if (!problem.isEmpty()) {
                qCWarning(lcUpdate).noquote() << "Installer not started: " + problem;
                failDownload(problem);
                return;
            }
            // The installer replaces the program; it must not find us running.
            if (_exitProcess)
                _exitProcess(0);
        });
}

void UpdateProvider::dismiss() {
    if (!_update || _update->forceUpdate)
        return;
    _update.reset();
    emit changed();
}

} // namespace selvarin
