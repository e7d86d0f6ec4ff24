/*
 * Virtual-time timers kept in a shared map ordered by due time, then by a creation sequence, so
 * timers due at the same moment fire in the order they were made. Handles hold only a weak pointer
 * to their entry and cancel by clearing its flag. advance() erases cancelled entries as it meets
 * them, fires each due timer while moving now forward, and reschedules periodic ones.
 */
#include "support/fake_clock.h"

namespace selvarin::test {

struct FakeClock::Entry {
    qint64 interval = 0;
    bool repeat = false;
    bool active = true;
    std::function<void()> callback;
};

namespace {

class FakeHandle final : public TimerHandle {
public:
    explicit FakeHandle(std::weak_ptr<FakeClock::Entry> entry) : _entry(std::move(entry)) {}
    // Destroying the handle cancels the timer, so a Timer going out of scope stops it from firing.
    ~FakeHandle() override { cancel(); }
    void cancel() override {
        if (auto e = _entry.lock())
            e->active = false;
    }
    bool isActive() const override {
        auto e = _entry.lock();
        return e && e->active;
    }

private:
    std::weak_ptr<FakeClock::Entry> _entry;
};

} // namespace

FakeClock::FakeClock(QDateTime start)
    : _nowMs(start.toMSecsSinceEpoch()),
      _queue(std::make_shared<std::map<std::pair<qint64, quint64>, std::shared_ptr<Entry>>>()) {}

FakeClock::~FakeClock() = default;

QDateTime FakeClock::now() const {
    return QDateTime::fromMSecsSinceEpoch(_nowMs);
}

Timer FakeClock::singleShot(Millis delay, std::function<void()> callback) {
    return add(delay, false, std::move(callback));
}

Timer FakeClock::periodic(Millis interval, std::function<void()> callback) {
    return add(interval, true, std::move(callback));
}

Timer FakeClock::add(Millis delay, bool repeat, std::function<void()> callback) {
    auto entry = std::make_shared<Entry>();
    // A periodic timer is kept at 1 ms or more; at zero it would be rescheduled at the same due
    // time and advance() would never finish.
    entry->interval = std::max<qint64>(delay.count(), repeat ? 1 : 0);
    entry->repeat = repeat;
    entry->callback = std::move(callback);
    (*_queue)[{_nowMs + entry->interval, _nextSeq++}] = entry;
    return std::make_unique<FakeHandle>(entry);
}

void FakeClock::advance(Millis by) {
    const qint64 target = _nowMs + by.count();
    for (;;) {
        // Drop cancelled timers, then fire the earliest one that is due.
        auto it = _queue->begin();
        while (it != _queue->end() && !it->second->active)
            it = _queue->erase(it);
        if (it == _queue->end() || it->first.first > target)
            break;
        const qint64 due = it->first.first;
        std::shared_ptr<Entry> entry = it->second;
        // The entry is removed and rescheduled before its callback runs, so a callback that
        // cancels itself or adds timers finds the queue already updated; a new timer due by target
        // fires in this same advance.
        _queue->erase(it);
        _nowMs = std::max(_nowMs, due);
        if (entry->repeat)
            (*_queue)[{due + entry->interval, _nextSeq++}] = entry;
        else
            entry->active = false;
        auto callback = entry->callback;
        callback();
    }
    // Now ends exactly at target even when nothing fired; setNow() can move it backwards, hence
    // max() above.
    _nowMs = target;
}

// Cancelled entries can stay in the map until the next advance(), so only active ones are counted.
int FakeClock::pendingTimers() const {
    int n = 0;
    for (const auto& [key, entry] : *_queue)
        n += entry->active ? 1 : 0;
    return n;
}

} // namespace selvarin::test
