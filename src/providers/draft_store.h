#pragma once

#include "core/clock.h"

#include <QHash>
#include <QString>
#include <functional>

namespace selvarin {

// Unsent composer text per conversation (a user id or a group id), in memory
// only. Observers hear at once when a conversation gains or loses its draft
// (the list shows a "Draft" mark), but only 500 ms after the last keystroke
// when just the text changed, so typing does not redraw the list per key.
class DraftStore {
public:
    static constexpr Millis kNotifyDelay{500};

    DraftStore(Clock& clock, std::function<void()> notify)
        : _clock(clock), _notify(std::move(notify)) {}

    QString get(qint64 key) const { return _drafts.value(key); }
    bool has(qint64 key) const { return _drafts.contains(key); }
    void set(qint64 key, const QString& text);
    // Forgets every draft and the pending notification, without notifying.
    void clear();
    // Cancels the pending notification.
    void cancel() { _notifyTimer.reset(); }

private:
    Clock& _clock;
    std::function<void()> _notify;
    QHash<qint64, QString> _drafts;
    Timer _notifyTimer;
};

} // namespace selvarin
