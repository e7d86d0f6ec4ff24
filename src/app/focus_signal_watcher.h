#pragma once

#include "core/clock.h"

#include <QString>
#include <functional>
#include <optional>

namespace selvarin {

// The hand-over between a second launch and the running instance: the second
// launch leaves the time in a signal file and exits; the running instance
// looks for that file every second, brings its window forward and deletes it.
class FocusSignalWatcher {
public:
    FocusSignalWatcher(Clock& clock, QString signalPath, std::function<void()> bringForward);

    // Begins the 1-second polling.
    void start();
    void stop() { _focusTimer.reset(); }


    // One poll; the timer calls it.
    void poll();

    const std::optional<QString>& lastSignal() const { return _lastSignal; }

    // Written by a second launch: the time in milliseconds, digits only. The
    // file is replaced atomically so a poll never reads half of it. Never
    // fails; an error only means the running window is not brought forward.
    static void signalExistingInstance(const QString& signalPath, qint64 nowMs);

private:
    Clock& _clock;
    QString _path;
    std::function<void()> _bringForward;
    Timer _focusTimer;
    std::optional<QString> _lastSignal;
};

} // namespace selvarin
