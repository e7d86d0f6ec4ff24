/*
 * Keeps, for each key, the times of its recent attempts. hit prunes old entries and records an
 * attempt only while under the maximum. wouldAllow prunes and checks without recording.
 */
#include "rate_limiter.h"

#include "clock.h"

RateLimiter::RateLimiter(const Clock& clock, int maxAttempts, qint64 windowSecs)
    : _clock(clock), _max(maxAttempts), _window(windowSecs) {}

void RateLimiter::prune(QList<qint64>& list, qint64 now) const {
    // Timestamps are appended in order, so pruning can stop at the first recent one. With a 900 s
    // window and now at 1000, entries at or before 100 are dropped.
    while (!list.isEmpty() && list.first() <= now - _window)
        list.removeFirst();
}

bool RateLimiter::hit(const QString& key) {
    const qint64 now = _clock.nowSecs();
    auto& list = _hits[key];
    prune(list, now);
    // A refused attempt is not recorded, so refusals do not push the window forward.
    if (list.size() >= _max)
        return false;
    list.append(now);
    return true;
}

bool RateLimiter::wouldAllow(const QString& key) {
    const qint64 now = _clock.nowSecs();
    auto it = _hits.find(key);
    if (it == _hits.end())
        return true;
    prune(*it, now);
    return it->size() < _max;
}
