#pragma once

#include "platform/idle_probe.h"

namespace selvarin::test {

// Idle time set by the test; counts how often it was asked.
class FakeIdleProbe final : public IdleProbe {
public:
    qint64 idleMs = 0;
    int samples = 0;
    qint64 idleMilliseconds() override {
        ++samples;
        return idleMs;
    }
};

} // namespace selvarin::test
