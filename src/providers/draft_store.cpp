/*
 * Stores drafts by key and notifies at once when a key gains or loses its draft, otherwise after
 * kNotifyDelay.
 */
#include "providers/draft_store.h"

namespace selvarin {

void DraftStore::set(qint64 key, const QString& text) {
    const bool hadDraft = _drafts.contains(key);
    if (text.isEmpty())
        _drafts.remove(key);
    else
        _drafts.insert(key, text);
    if (hadDraft != _drafts.contains(key)) {
        _notifyTimer.reset();
        _notify();
        return;
    }
    // Assigning a new timer restarts the wait on each keystroke.
    _notifyTimer = _clock.singleShot(kNotifyDelay, [this] { _notify(); });
}

void DraftStore::clear() {
    _notifyTimer.reset();
    _drafts.clear();
}

} // namespace selvarin
