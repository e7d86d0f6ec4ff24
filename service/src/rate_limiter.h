#pragma once

#include <QHash>
#include <QList>
#include <QString>

class Clock;

// Counts attempts per key (an address or an e-mail) in a sliding window. Kept in memory on
// purpose: a restart forgets counts, which is acceptable for slowing down guessing.
class RateLimiter {
public:
    RateLimiter(const Clock& clock, int maxAttempts, qint64 windowSecs);

    // Records one attempt and answers whether it is still within the limit.
    bool hit(const QString& key);
    bool wouldAllow(const QString& key);
    void reset(const QString& key) { _hits.remove(key); }

private:
    void prune(QList<qint64>& list, qint64 now) const;

    const Clock& _clock;
    int _max;
    qint64 _window;
    QHash<QString, QList<qint64>> _hits;
};
