#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

namespace selvarin {

// Who reacted to a message with which emoji. The order is the order in which
// the emojis were first seen, which is the order the bubble shows them in.
class ReactionSet {
public:
    using Entry = std::pair<QString, QList<qint64>>;

    // Reads the service's two shapes of the set (a list of {emoji, user_id}
    // objects, or an object of emoji to user-id lists). Odd values are dropped,
    // never thrown on, so one bad entry cannot cost the whole message.
    static ReactionSet fromJson(const QJsonValue& value);

    const QList<Entry>& entries() const { return _entries; }
    bool isEmpty() const { return _entries.isEmpty(); }
    qsizetype size() const { return _entries.size(); }
    bool contains(const QString& emoji) const { return indexOf(emoji) >= 0; }
    // The users who reacted with `emoji`; empty when nobody did.
    QList<qint64> usersOf(const QString& emoji) const;
    // The emojis in the order they are shown.
    QStringList emojis() const;

    // Appends one user to an emoji's list, adding the emoji at the end if new.
    void append(const QString& emoji, qint64 userId);
    // Replaces an emoji's list, keeping its place (or adding it at the end).
    void set(const QString& emoji, const QList<qint64>& users);
    // One user's tap on an emoji: removes the user from its list if present,
    // otherwise appends them. An emptied list removes the emoji; a new emoji
    // goes to the end.
    void toggle(const QString& emoji, qint64 userId);

    friend bool operator==(const ReactionSet&, const ReactionSet&) = default;

private:
    qsizetype indexOf(const QString& emoji) const;

    QList<Entry> _entries;
};

} // namespace selvarin
