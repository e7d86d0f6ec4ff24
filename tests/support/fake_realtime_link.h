#pragma once

#include "services/realtime_link.h"

namespace selvarin::test {

// Counts what the session state asks of the real-time connection.
class FakeRealtimeLink final : public RealtimeLink {
public:
    int connects = 0;
    int disconnects = 0;
    void connect() override { ++connects; }
    void disconnect() override { ++disconnects; }
};

} // namespace selvarin::test
