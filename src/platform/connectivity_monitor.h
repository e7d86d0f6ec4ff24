#pragma once

#include <QObject>
#include <QStringList>

namespace selvarin {

// Tells which kinds of network connection are active ("wifi", "ethernet",
// "mobile", "vpn", "bluetooth", "other"); the single kind "none" means offline.
// Only changes are reported: an event equal to the previous one is dropped, so
// a flapping source cannot make the socket reconnect over and over.
class ConnectivityMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ConnectivityMonitor() override = default;

    // True when at least one kind other than "none" is active.
    static bool isOnline(const QStringList& kinds) {
        for (const QString& k : kinds)
            if (k != QLatin1String("none"))
                return true;
        return false;
    }

signals:
    void connectivityChanged(const QStringList& kinds);

protected:
    // Implementations call this with every observation; repeats are suppressed.
    void report(const QStringList& kinds) {
        if (_hasLast && kinds == _last)
            return;
        _hasLast = true;
        _last = kinds;
        emit connectivityChanged(kinds);
    }

private:
    QStringList _last;
    bool _hasLast = false;
};

} // namespace selvarin
