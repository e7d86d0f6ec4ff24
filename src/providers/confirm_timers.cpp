#include "providers/confirm_timers.h"

namespace selvarin {

void ConfirmTimers::start(const QString& tempId, std::function<void()> onExpired) {
    _timers.remove(tempId);
    Timer timer = _clock.singleShot(kTimeout, [this, tempId, onExpired = std::move(onExpired)] {
        // Removing the entry destroys this timer; keep what runs next local.
        auto callback = onExpired;
        _timers.remove(tempId);
        callback();
    });
    _timers.insert(tempId, std::shared_ptr<TimerHandle>(std::move(timer)));
}

} // namespace selvarin
