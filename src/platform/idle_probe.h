#pragma once

#include <QtGlobal>

namespace selvarin {

// How long the interactive user has not touched keyboard or mouse.
class IdleProbe {
public:
    virtual ~IdleProbe() = default;
    // Milliseconds since the last input; 0 when it cannot be measured. Never throws.
    virtual qint64 idleMilliseconds() = 0;
};

// Difference of two 32-bit millisecond tick counts, right across a wrap-around.
inline quint32 tickDifference(quint32 now, quint32 then) {
    return quint32(now - then);
}

// Two minutes or more without input counts as idle.
inline bool isIdleDuration(qint64 idleMs) {
    return idleMs > 119999;
}

} // namespace selvarin
