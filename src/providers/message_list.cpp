/*
 * Holds the open conversation's loaded messages alongside a count of how many loaded messages
 * carry each non-zero id, so that containsId answers without scanning. Every mutating operation
 * keeps those counts in step and brackets its change with the matching announce pair, or a single
 * rowChanged, which a model can forward as row calls. Bulk removals go one row at a time through
 * removeAt, from the end of the list.
 */
#include "providers/message_list.h"

namespace selvarin {

MessageList::MessageList(QObject* parent) : QObject(parent) {}

// Id 0 is never counted. A negative delta for an unknown id does nothing, and a count that drops
// to zero or below removes the key. For example, two loaded messages with id 7 give a count of 2,
// and replacing one of them leaves 1, so containsId(7) stays true.
void MessageList::countId(qint64 id, int delta) {
    if (id == 0)
        return;
    auto it = _idCounts.find(id);
    if (it == _idCounts.end()) {
        if (delta > 0)
            _idCounts.insert(id, delta);
        return;
    }
    *it += delta;
    if (*it <= 0)
        _idCounts.erase(it);
}

qsizetype MessageList::indexOfId(qint64 id) const {
    // The count check turns away absent ids before the linear scan runs.
    if (!containsId(id))
        return -1;
    for (qsizetype i = 0; i < _items.size(); ++i) {
        if (_items.at(i).id() == id)
            return i;
    }
    return -1;
}

qsizetype MessageList::indexOfTempId(const QString& tempId) const {
    for (qsizetype i = 0; i < _items.size(); ++i) {
        const auto& t = _items.at(i).tempId();
        if (t && *t == tempId)
            return i;
    }
    return -1;
}

void MessageList::reset(QList<ChatMessage> messages) {
    // The counts are rebuilt from scratch between the two reset signals.
    emit aboutToReset();
    _items = std::move(messages);
    _idCounts.clear();
    for (const ChatMessage& m : std::as_const(_items))
        countId(m.id(), 1);
    emit resetDone();
}

void MessageList::prepend(const ChatMessage& message) {
    insert(0, message);
}

void MessageList::insert(qsizetype row, const ChatMessage& message) {
    // Clamping makes the announced row the one the message really lands on: row 10 in a three-item
    // list inserts at 3, the end.
    row = std::clamp<qsizetype>(row, 0, _items.size());
    emit aboutToInsert(int(row), int(row));
    _items.insert(row, message);
    countId(message.id(), 1);
    emit inserted();
}

void MessageList::append(const QList<ChatMessage>& older) {
    if (older.isEmpty())
        return;
    const auto first = _items.size();
    emit aboutToInsert(int(first), int(first + older.size() - 1));
    _items.append(older);
    for (const ChatMessage& m : older)
        countId(m.id(), 1);
    emit inserted();
}

void MessageList::replace(qsizetype row, const ChatMessage& message) {
    if (row < 0 || row >= _items.size())
        return;
    // The old id is uncounted before the new one is counted, so replacing a message with itself
    // leaves its count unchanged.
    countId(_items.at(row).id(), -1);
    _items[row] = message;
    countId(message.id(), 1);
    emit rowChanged(int(row));
}

void MessageList::removeAt(qsizetype row) {
    if (row < 0 || row >= _items.size())
        return;
    // The announcement comes before the removal, so a listening model begins its removal while the
    // row is still there.
    emit aboutToRemove(int(row), int(row));
    countId(_items.at(row).id(), -1);
    _items.removeAt(row);
    emit removed();
}

qsizetype MessageList::removeIf(const std::function<bool(const ChatMessage&)>& pred) {
    qsizetype count = 0;
    // From the end, so that the rows still to visit keep their numbers.
    for (qsizetype i = _items.size() - 1; i >= 0; --i) {
        if (pred(_items.at(i))) {
            removeAt(i);
            ++count;
        }
    }
    return count;
}

// For example, ids [5, 0, 5, 5] mark rows 2 and 3. They are removed from the back, 3 then 2, so
// each stored index still names its row.
qsizetype MessageList::dedupeByRealId() {
    QHash<qint64, int> seen;
    QList<qsizetype> doomed;
    for (qsizetype i = 0; i < _items.size(); ++i) {
        const qint64 id = _items.at(i).id();
        if (id == 0)
            continue;
        if (seen.contains(id))
            doomed.append(i);
        else
            seen.insert(id, 1);
    }
    for (auto it = doomed.crbegin(); it != doomed.crend(); ++it)
        removeAt(*it);
    return doomed.size();
}

} // namespace selvarin
