/*
 * Turns Qt's network reachability reports into connection labels for the ConnectivityMonitor base.
 * The constructor loads a backend that supports reachability and wires its two change signals to
 * observe, which maps the current state to a label and passes it to report.
 */
#include "platform/linux/qt_connectivity_monitor.h"

#include "core/log.h"

#include <QNetworkInformation>

namespace selvarin {

namespace {

// Media not listed here, such as an unknown one, fall into "other"; Cellular, for example, is
// reported as "mobile".
QString kindOf(QNetworkInformation::TransportMedium medium) {
    switch (medium) {
    case QNetworkInformation::TransportMedium::Ethernet:
        return QStringLiteral("ethernet");
    case QNetworkInformation::TransportMedium::Cellular:
        return QStringLiteral("mobile");
    case QNetworkInformation::TransportMedium::WiFi:
        return QStringLiteral("wifi");
    case QNetworkInformation::TransportMedium::Bluetooth:
        return QStringLiteral("bluetooth");
    default:
        return QStringLiteral("other");
    }
}

} // namespace

// Without a loaded backend no signal is connected, so _hasBackend stays false and no label is ever
// reported.
QtConnectivityMonitor::QtConnectivityMonitor(QObject* parent) : ConnectivityMonitor(parent) {
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        qCInfo(lcPlatform) << "Connectivity backend unavailable";
        return;
    }
    auto* info = QNetworkInformation::instance();
    _hasBackend = true;
    connect(info, &QNetworkInformation::reachabilityChanged, this, [this] { observe(); });
    connect(info, &QNetworkInformation::transportMediumChanged, this, [this] { observe(); });
}

void QtConnectivityMonitor::observe() {
    auto* info = QNetworkInformation::instance();
    if (!info)
        return;
    // Any reachable state (local, site or online) reports the current medium, while Disconnected
    // reports "none".
    switch (info->reachability()) {
    case QNetworkInformation::Reachability::Disconnected:
        report({QStringLiteral("none")});
        break;
    case QNetworkInformation::Reachability::Unknown:
        // Nothing known is no evidence of being offline; stay quiet.
        break;
    default:
        report({kindOf(info->transportMedium())});
        break;
    }
}

} // namespace selvarin
