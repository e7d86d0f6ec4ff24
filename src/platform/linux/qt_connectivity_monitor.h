#pragma once

#include "platform/connectivity_monitor.h"

namespace selvarin {

// Connectivity from QNetworkInformation (NetworkManager's backend on most
// desktops). Without a usable backend it stays silent, which the socket reads
// as "still online" and so relies on its own liveness checks.
class QtConnectivityMonitor final : public ConnectivityMonitor {
    Q_OBJECT
public:
    explicit QtConnectivityMonitor(QObject* parent = nullptr);

    // False when no backend could be loaded.
    bool hasBackend() const { return _hasBackend; }

private:
    void observe();

    bool _hasBackend = false;
};

} // namespace selvarin
