/*
 * Keeps reactions as an ordered list of emoji-to-users pairs, searched linearly by indexOf.
 * fromJson fills it from either wire shape through append or set, and toggle applies one local
 * tap. New emojis are only ever added at the end and only toggle removes one, so the first-seen
 * order survives edits.
 */
#include "models/reaction_set.h"

#include "core/json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <optional>

namespace selvarin {

namespace {

// The service's own text of a scalar (a number as it would print, a boolean as
// true/false); objects and lists have no sensible text and read as empty.
QString asText(const QJsonValue& v) {
    // A Double is turned into text by serialising it inside a one-element array, which yields the
    // JSON writer's own spelling of the number.
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const QByteArray one = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
        // The compact form of [5] is "[5]"; mid(1, size - 2) drops the two brackets and leaves
        // "5".
        return QString::fromUtf8(one.mid(1, one.size() - 2));
    }
    default:
        return {};
    }
}

// A user id inside a reaction set: an integer unchanged, anything else read as
// decimal text. A real number such as 3.5 is not an id.
std::optional<qint64> reactionUserId(const QJsonValue& v) {
    if (json::isInteger(v))
        return qint64(v.toDouble());
    // Any number that is not a whole integer, such as 3.5, is refused here rather than being read
    // as text.
    if (v.isDouble())
        return std::nullopt;
    bool ok = false;
    // Strings are trimmed first, so " 17 " gives 17; "abc", booleans, null, lists and objects all
    // fail the parse and give nullopt.
    const qint64 n = asText(v).trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

} // namespace

ReactionSet ReactionSet::fromJson(const QJsonValue& value) {
    ReactionSet out;
    if (value.isArray()) {
        // List shape: non-object items, missing or null emoji and unreadable user_id each drop
        // only that item; a repeated pair adds the user twice, since append does not dedupe.
        for (const QJsonValue& item : value.toArray()) {
            if (!item.isObject())
                continue;
            const QJsonObject o = item.toObject();
            const QJsonValue emojiValue = o.value(QStringLiteral("emoji"));
            const QString emoji =
                emojiValue.isUndefined() || emojiValue.isNull() ? QString() : asText(emojiValue);
            const auto user = reactionUserId(o.value(QStringLiteral("user_id")));
            if (!emoji.isEmpty() && user)
                out.append(emoji, *user);
        }
    } else if (value.isObject()) {
        const QJsonObject o = value.toObject();
        // QJsonObject iterates in sorted key order, so for this shape the display order is key
        // order, not the order the service wrote.
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (!it.value().isArray())
                continue;
            // An array whose ids all fail still records the emoji, with an empty user list.
            QList<qint64> users;
            for (const QJsonValue& u : it.value().toArray())
                if (const auto id = reactionUserId(u))
                    users.append(*id);
            out.set(it.key(), users);
        }
    }
    return out;
}

QList<qint64> ReactionSet::usersOf(const QString& emoji) const {
    const qsizetype i = indexOf(emoji);
    // Returns a copy of the list, so callers cannot change the set through it.
    return i < 0 ? QList<qint64>() : _entries[i].second;
}

QStringList ReactionSet::emojis() const {
    QStringList out;
    out.reserve(_entries.size());
    for (const Entry& e : _entries)
        out.append(e.first);
    return out;
}

void ReactionSet::append(const QString& emoji, qint64 userId) {
    const qsizetype i = indexOf(emoji);
    if (i < 0)
        _entries.append({emoji, {userId}});
    else
        _entries[i].second.append(userId);
}

void ReactionSet::set(const QString& emoji, const QList<qint64>& users) {
    const qsizetype i = indexOf(emoji);
    if (i < 0)
        _entries.append({emoji, users});
    else
        _entries[i].second = users;
}

// Example: with X mapped to [1, 2], toggle(X, 2) leaves [1]; toggle(X, 1) then empties the list
// and removes X; toggle(X, 3) on a missing X adds it at the end.
void ReactionSet::toggle(const QString& emoji, qint64 userId) {
    const qsizetype i = indexOf(emoji);
    if (i < 0) {
        _entries.append({emoji, {userId}});
        return;
    }
    QList<qint64>& users = _entries[i].second;
    // removeAll drops every copy of the user and returns how many it removed; zero means this tap
    // adds the user.
    if (users.removeAll(userId) == 0)
        users.append(userId);
    if (users.isEmpty())
        _entries.removeAt(i);
}

// Exact string comparison, so two different encodings of the same-looking emoji are separate
// entries.
qsizetype ReactionSet::indexOf(const QString& emoji) const {
    for (qsizetype i = 0; i < _entries.size(); ++i)
        if (_entries[i].first == emoji)
            return i;
    return -1;
}

} // namespace selvarin
