#pragma once

#include "core/clock.h"

#include <QHash>
#include <QString>
#include <functional>
#include <memory>

namespace selvarin {

// The 20-second wait for the service to confirm a sent text message, one per
// temp id. A timer that fires forgets itself before its callback runs. The
// owner drops them all when the link goes down, so that a message sent
// before the drop stays "pending" rather than turning "failed" while offline.
class ConfirmTimers {
public:
    static constexpr Millis kTimeout{20'000};

    explicit ConfirmTimers(Clock& clock) : _clock(clock) {}

    // Cancels a running timer of that temp id and starts a new one.
    void start(const QString& tempId, std::function<void()> onExpired);
    void cancel(const QString& tempId) { _timers.remove(tempId); }
    void clear() { _timers.clear(); }
    bool isRunning(const QString& tempId) const { return _timers.contains(tempId); }
    qsizetype size() const { return _timers.size(); }

private:
    Clock& _clock;
    QHash<QString, std::shared_ptr<TimerHandle>> _timers;
};

} // namespace selvarin
