#pragma once

#include <QDateTime>
#include <QString>

// Wall clock of the service. Tests move it forward to expire codes and tokens without
// sleeping; the program never touches the offset.
class Clock {
public:
    QDateTime now() const;
    qint64 nowSecs() const { return now().toSecsSinceEpoch(); }
    QString nowIso() const { return iso(now()); }
    void advance(qint64 seconds) { _offsetMs += seconds * 1000; }

    // One text form for every stored and sent time: UTC with milliseconds and "Z", so that
    // stored texts also sort in time order.
    static QString iso(const QDateTime& t);

private:
    qint64 _offsetMs = 0;
};
