#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace selvarin {

class Clock;

// The edit and delete-for-everyone window: true while fewer than
// `minutes` * 60 whole seconds have passed since `isoTime` (a time in the
// future counts as inside). A text without a zone is the service's and reads
// as UTC; an empty or unreadable text gives false.
bool withinMinutesOfNow(const QString& isoTime, const Clock& clock, int minutes = 5);

// As above, but measured from `localTime` (when the client itself created the
// message) when it is known, so that our own messages follow our own clock.
bool withinMinutesLocalOrIso(const std::optional<QDateTime>& localTime, const QString& isoTime,
                             const Clock& clock, int minutes = 5);

} // namespace selvarin
