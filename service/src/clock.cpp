/*
 * Current UTC time shifted by the test offset, and its fixed text form.
 */
#include "clock.h"

QDateTime Clock::now() const {
    return QDateTime::currentDateTimeUtc().addMSecs(_offsetMs);
}

QString Clock::iso(const QDateTime& t) {
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}
