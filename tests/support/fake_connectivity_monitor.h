#pragma once

#include "platform/connectivity_monitor.h"

namespace selvarin::test {

// Connectivity driven by the test: each set() is one observation of the source.
class FakeConnectivityMonitor final : public ConnectivityMonitor {
    Q_OBJECT
public:
    using ConnectivityMonitor::ConnectivityMonitor;
    void set(const QStringList& kinds) { report(kinds); }
    void goOffline() { set({QStringLiteral("none")}); }
    void goOnline() { set({QStringLiteral("wifi")}); }
};

} // namespace selvarin::test
