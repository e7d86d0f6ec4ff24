/*
 * Implements the clock with the system time and QTimer: each timer the clock hands out is a
 * QtTimerHandle owned through the returned Timer, and dropping or resetting that Timer stops it.
 * singleShot and periodic differ only in the repeat flag.
 */
#include "core/clock.h"

#include <QPointer>
#include <QTimer>

namespace selvarin {

namespace {

class QtTimerHandle final : public TimerHandle {
public:
    QtTimerHandle(Millis interval, bool repeat, std::function<void()> callback)
        : _timer(new QTimer), _callback(std::move(callback)) {
        _timer->setSingleShot(!repeat);
        _timer->setInterval(interval);
        // PreciseTimer keeps millisecond accuracy rather than letting Qt coarsen the interval.
        _timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(_timer, &QTimer::timeout, [this] {
            // The callback may destroy this handle; keep a copy alive for the call.
            auto callback = _callback;
            callback();
        });
        _timer->start();
    }
    ~QtTimerHandle() override {
        _timer->stop();
        // With its connection cut, a timeout still queued for this timer cannot reach the
        // destroyed handle's members.
        QObject::disconnect(_timer, nullptr, nullptr, nullptr);
        // Deleting later keeps us safe when a callback drops its own timer.
        _timer->deleteLater();
    }
    void cancel() override { _timer->stop(); }
    bool isActive() const override { return _timer->isActive(); }

private:
    QTimer* _timer;
    std::function<void()> _callback;
};

} // namespace

QDateTime SystemClock::now() const {
    return QDateTime::currentDateTime();
}

qint64 SystemClock::nowMs() const {
    return QDateTime::currentMSecsSinceEpoch();
}

Timer SystemClock::singleShot(Millis delay, std::function<void()> callback) {
    return std::make_unique<QtTimerHandle>(delay, false, std::move(callback));
}

Timer SystemClock::periodic(Millis interval, std::function<void()> callback) {
    return std::make_unique<QtTimerHandle>(interval, true, std::move(callback));
}

} // namespace selvarin
