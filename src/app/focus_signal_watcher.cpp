#include "app/focus_signal_watcher.h"

#include "core/log.h"

#include <QFile>
#include <QSaveFile>

namespace selvarin {

namespace {

std::optional<QString> readSignal(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The content is a short number; a larger file is not ours to slurp.
    return QString::fromUtf8(file.read(64));
}

} // namespace

FocusSignalWatcher::FocusSignalWatcher(Clock& clock, QString signalPath,
                                       std::function<void()> bringForward)
    : _clock(clock), _path(std::move(signalPath)), _bringForward(std::move(bringForward)) {}

void FocusSignalWatcher::start() {
    if (_path.isEmpty())
        return;
    _focusTimer = _clock.periodic(Millis(1000), [this] { poll(); });
}

void FocusSignalWatcher::poll() {
    if (!QFile::exists(_path))
        return;
    const std::optional<QString> content = readSignal(_path);
    if (!content || content == _lastSignal)
        return; // unreadable now: the next tick tries again
    _lastSignal = content;
    qCInfo(lcApp) << "Focus signal: bringing the window forward";
    if (_bringForward)
        _bringForward();
    QFile::remove(_path); // a failure is retried by nobody; the same content is ignored
}

void FocusSignalWatcher::signalExistingInstance(const QString& signalPath, qint64 nowMs) {
    if (signalPath.isEmpty())
        return;
    QSaveFile file(signalPath);
    // Never fall back to writing in place: a reader could see a partial number.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(nowMs)) < 0 ||
        !file.commit())
        qCWarning(lcApp).noquote() << "Focus signal write failed:" << file.errorString();
}

} // namespace selvarin
