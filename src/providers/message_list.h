#pragma once

#include "models/message.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <functional>

namespace selvarin {

// The loaded messages of the open conversation, newest first (row 0 is the
// newest). Every change goes through an operation that announces exactly the
// rows it touches, shaped like a list model's calls, so the model that shows
// it only forwards them: one new message is one inserted row, a status change
// is one changed row, and only a replaced list is a reset.
class MessageList final : public QObject {
    Q_OBJECT
public:
    explicit MessageList(QObject* parent = nullptr);

    const QList<ChatMessage>& items() const { return _items; }
    qsizetype size() const { return _items.size(); }
    bool isEmpty() const { return _items.isEmpty(); }
    const ChatMessage& at(qsizetype row) const { return _items.at(row); }

    // The row of the first message with that id, or -1; id 0 never matches.
    qsizetype indexOfId(qint64 id) const;
    // Whether a loaded message has that non-zero id; constant time, so that a
    // burst of arriving messages does not scan the list once per message.
    bool containsId(qint64 id) const { return id != 0 && _idCounts.contains(id); }
    // The row of the first message with that temp id, or -1.
    qsizetype indexOfTempId(const QString& tempId) const;

    void reset(QList<ChatMessage> messages);
    void clear() { reset({}); }
    void prepend(const ChatMessage& message);
    void insert(qsizetype row, const ChatMessage& message);
    // Older messages go to the end.
    void append(const QList<ChatMessage>& older);
    void replace(qsizetype row, const ChatMessage& message);
    void removeAt(qsizetype row);
    // Removes every message the predicate selects; returns how many.
    qsizetype removeIf(const std::function<bool(const ChatMessage&)>& pred);
    // Of several messages with the same non-zero id only the first in list
    // order stays; messages without an id all stay.
    qsizetype dedupeByRealId();

signals:
    void aboutToInsert(int first, int last);
    void inserted();
    void aboutToRemove(int first, int last);
    void removed();
    void rowChanged(int row);
    void aboutToReset();
    void resetDone();

private:
    void countId(qint64 id, int delta);

    QList<ChatMessage> _items;
    QHash<qint64, int> _idCounts;
};

} // namespace selvarin
