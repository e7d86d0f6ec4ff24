/*
 * Decides whether a message is still inside a time window. A service timestamp is first made into
 * an ISO form that Qt can read, and it is taken as UTC when it has no zone. The whole seconds
 * between it and the injected clock are then compared with the limit.
 */
#include "utils/time_window.h"

#include "core/clock.h"

#include <QRegularExpression>

namespace selvarin {

namespace {

bool withinSeconds(const QDateTime& then, const Clock& clock, int minutes) {
    // Whole seconds, truncated toward zero, so 299.9 s is still inside.
    const qint64 seconds = then.msecsTo(clock.now()) / 1000;
    // A future time gives a negative count, which is below any limit, so with minutes = 0 only a
    // future time is inside.
    return seconds < qint64(minutes) * 60;
}

QDateTime parseServiceTime(QString text) {
    // Matches a trailing offset such as +02:00 or -0530; text that already carries a zone must not
    // get a "Z" appended.
    static const QRegularExpression offset(QStringLiteral("[+-]\\d\\d:?\\d\\d$"));
    if (text.endsWith(u'z'))
        text[text.size() - 1] = u'Z';
    else if (!text.endsWith(u'Z') && !offset.match(text).hasMatch())
        text += u'Z';
    // Some service versions write a blank between date and time.
    if (text.size() > 10 && text[10] == u' ')
        text[10] = u'T';
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

} // namespace

bool withinMinutesOfNow(const QString& isoTime, const Clock& clock, int minutes) {
    const QString text = isoTime.trimmed();
    if (text.isEmpty())
        return false;
    const QDateTime then = parseServiceTime(text);
    if (!then.isValid())
        return false;
    return withinSeconds(then, clock, minutes);
}

bool withinMinutesLocalOrIso(const std::optional<QDateTime>& localTime, const QString& isoTime,
                             const Clock& clock, int minutes) {
    // An invalid local time falls back to the service text instead of giving false.
    if (localTime && localTime->isValid())
        return withinSeconds(*localTime, clock, minutes);
    return withinMinutesOfNow(isoTime, clock, minutes);
}

} // namespace selvarin
