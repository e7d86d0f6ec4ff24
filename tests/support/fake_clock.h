#pragma once

#include "core/clock.h"

#include <map>
#include <memory>

namespace selvarin::test {

// Virtual time for tests: nothing fires until advance(), which fires every due
// timer in order of due time (then of creation) and moves "now" along with it.
class FakeClock final : public Clock {
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 1, 15), QTime(10, 0)));
    ~FakeClock() override;

    QDateTime now() const override;
    qint64 nowMs() const override { return _nowMs; }
    Timer singleShot(Millis delay, std::function<void()> callback) override;
    Timer periodic(Millis interval, std::function<void()> callback) override;

    void advance(Millis by);
    void setNow(const QDateTime& time) { _nowMs = time.toMSecsSinceEpoch(); }
    // Number of timers that are still pending.
    int pendingTimers() const;

    struct Entry;

private:
    Timer add(Millis delay, bool repeat, std::function<void()> callback);

    qint64 _nowMs;
    quint64 _nextSeq = 0;
    std::shared_ptr<std::map<std::pair<qint64, quint64>, std::shared_ptr<Entry>>> _queue;
};

} // namespace selvarin::test
