#pragma once

#include <QDateTime>
#include <chrono>
#include <functional>
#include <memory>

namespace selvarin {

// A running timer. Destroying the handle cancels the timer, so an object that
// owns its timers as members can never be called back after it is gone.
class TimerHandle {
public:
    virtual ~TimerHandle() = default;
    virtual void cancel() = 0;
    // False once a single-shot timer has fired or any timer was cancelled.
    virtual bool isActive() const = 0;
};

using Timer = std::unique_ptr<TimerHandle>;
using Millis = std::chrono::milliseconds;

// Every "now" and every timer of the program comes from a Clock, so that tests
// can drive protocol timeouts in virtual time instead of sleeping.
class Clock {
public:
    virtual ~Clock() = default;

    // Local wall-clock time.
    virtual QDateTime now() const = 0;
    // Milliseconds since the Unix epoch.
    virtual qint64 nowMs() const = 0;

    virtual Timer singleShot(Millis delay, std::function<void()> callback) = 0;
    virtual Timer periodic(Millis interval, std::function<void()> callback) = 0;
};

// The program's clock: Qt timers on the UI event loop.
class SystemClock final : public Clock {
public:
    QDateTime now() const override;
    qint64 nowMs() const override;
    Timer singleShot(Millis delay, std::function<void()> callback) override;
    Timer periodic(Millis interval, std::function<void()> callback) override;
};

} // namespace selvarin
