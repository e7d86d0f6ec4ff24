/*
 * Keeps the unsent text messages in memory and mirrors them into the preferences store as one JSON
 * text under the outbox key. init() loads the queue first, and setOwner() then ties it to the
 * signed-in user, clearing a different user's queue. add() and remove() edit the list by temp id
 * and call persist(), which joins each item's toJson output and rewrites the stored text. The
 * pending queries filter a copy and sort it by createdAt, leaving the stored order untouched.
 */
#include "services/outbox_service.h"

#include "core/json.h"
#include "core/log.h"
#include "services/preference_keys.h"
#include "services/preferences_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <algorithm>

namespace selvarin {

namespace {

// Turns an absent id into JSON null, so toJson writes every key even when the message has no
// receiver, group or reply.
QJsonValue orNull(const std::optional<qint64>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

} // namespace

OutboxItem OutboxItem::fromJson(const QJsonObject& json) {
    const QJsonValue tempId = json.value(QStringLiteral("temp_id"));
    // A missing or non-text temp_id throws. Inside init() this discards the whole stored queue.
    if (!tempId.isString())
        throw JsonTypeError(QStringLiteral("temp_id"), QStringLiteral("a text (required)"));
    OutboxItem item;
    item.tempId = tempId.toString();
    item.content = json::text(json, QStringLiteral("content"));
    item.receiverId = json::optInteger(json, QStringLiteral("receiver_id"));
    item.groupId = json::optInteger(json, QStringLiteral("group_id"));
    item.replyToId = json::optInteger(json, QStringLiteral("reply_to_id"));
    item.createdAt = json::text(json, QStringLiteral("created_at"));
    return item;
}

QByteArray OutboxItem::toJson() const {
    return OrderedJsonWriter()
        .add(QStringLiteral("temp_id"), tempId)
        .add(QStringLiteral("content"), content)
        .add(QStringLiteral("created_at"), createdAt)
        .add(QStringLiteral("receiver_id"), orNull(receiverId))
        .add(QStringLiteral("group_id"), orNull(groupId))
        .add(QStringLiteral("reply_to_id"), orNull(replyToId))
        .toUtf8();
}

OutboxService::OutboxService(PreferencesStore& prefs) : _prefs(prefs) {}

void OutboxService::init() {
    // Cleared first so that a repeated init() never mixes old entries with newly loaded ones.
    _items.clear();
    const QString stored = _prefs.getString(prefkeys::outbox).value_or(QString());
    // A value stored as another kind reads as absent through getString, so it also starts an empty
    // queue.
    if (stored.isEmpty())
        return;
    try {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(stored.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError)
            throw std::runtime_error("not JSON: " + error.errorString().toStdString());
        if (!doc.isArray())
            throw std::runtime_error("not a list");
        // Entries are built in a separate list and assigned only at the end, so _items never holds
        // part of a queue that failed to load.
        QList<OutboxItem> loaded;
        for (const QJsonValue& value : doc.array()) {
            if (!value.isObject())
                throw std::runtime_error("an entry is not an object");
            const OutboxItem item = OutboxItem::fromJson(value.toObject());
            // Duplicate temp ids keep the first entry's position but the last entry's contents,
            // the same rule add() follows. For example, entries A1, B, A2 load as A2, B.
            const auto same = std::find_if(loaded.begin(), loaded.end(), [&](const OutboxItem& o) {
                return o.tempId == item.tempId;
            });
            if (same != loaded.end())
                *same = item;
            else
                loaded.append(item);
        }
        _items = loaded;
    } catch (const std::exception& e) {
        // A damaged queue must not keep the app from starting; the messages in
        // it are lost, which the log line records.
        qCWarning(lcStorage).noquote()
            << QStringLiteral("Outbox load failed (resetting): ") + QString::fromUtf8(e.what());
        _items.clear();
    }
}

void OutboxService::setOwner(qint64 userId) {
    // 0 counts as no user and leaves both the owner and the queue as they are.
    if (userId == 0)
        return;
    const std::optional<qint64> owner = _prefs.getInt(prefkeys::outboxOwner);
    if (owner == userId)
        return;
    // When no owner is recorded, the existing queue is kept and adopted by this user. Only a
    // different recorded owner clears it.
    if (owner && !_items.isEmpty()) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("Outbox of the previous user dropped: %1 messages").arg(_items.size());
        _items.clear();
        persist();
    }
    // The owner is recorded even when the queue is empty, so a later sign-in by someone else is
    // detected.
    _prefs.setInt(prefkeys::outboxOwner, userId);
}

qsizetype OutboxService::indexOf(const QString& tempId) const {
    for (qsizetype i = 0; i < _items.size(); ++i) {
        if (_items[i].tempId == tempId)
            return i;
    }
    return -1;
}

QByteArray OutboxService::serialized() const {
    // The array is assembled from each item's own text rather than through QJsonDocument, so keys
    // keep the order OrderedJsonWriter gives them. An empty queue gives [].
    QByteArray out = "[";
    for (qsizetype i = 0; i < _items.size(); ++i) {
        if (i > 0)
            out += ',';
        out += _items[i].toJson();
    }
    return out + ']';
}

bool OutboxService::persist() {
    // The queue is stored as one text value, so the bytes become a QString rather than a nested
    // JSON array.
    if (_prefs.setString(prefkeys::outbox, QString::fromUtf8(serialized())))
        return true;
    qCWarning(lcStorage).noquote() << QStringLiteral("Outbox save failed: ") + _prefs.filePath();
    return false;
}

bool OutboxService::add(const OutboxItem& item) {
    const qsizetype i = indexOf(item.tempId);
    // An existing temp id is replaced in place, so sending the same item again keeps its queue
    // position.
    if (i >= 0)
        _items[i] = item;
    else
        _items.append(item);
    return persist();
}

bool OutboxService::remove(const QString& tempId) {
    const qsizetype i = indexOf(tempId);
    if (i < 0)
        return false;
    _items.removeAt(i);
    // The persist result is ignored. The item is gone from memory either way, and true reports
    // only the removal.
    persist();
    return true;
}

std::optional<OutboxItem> OutboxService::get(const QString& tempId) const {
    const qsizetype i = indexOf(tempId);
    if (i < 0)
        return std::nullopt;
    return _items[i];
}

template <typename Pred> QList<OutboxItem> OutboxService::pendingWhere(Pred pred) const {
    QList<OutboxItem> out;
    for (const OutboxItem& item : _items) {
        if (pred(item))
            out.append(item);
    }
    // createdAt is compared as text, which puts ISO-8601 stamps of the same format in time order.
    // stable_sort keeps insertion order for equal stamps.
    std::stable_sort(out.begin(), out.end(), [](const OutboxItem& a, const OutboxItem& b) {
        return a.createdAt < b.createdAt;
    });
    return out;
}

QList<OutboxItem> OutboxService::pending() const {
    return pendingWhere([](const OutboxItem&) { return true; });
}

QList<OutboxItem> OutboxService::pendingForDm(qint64 userId) const {
    // Items with no receiver compare unequal to userId, so group messages never match here.
    return pendingWhere([userId](const OutboxItem& i) { return i.receiverId == userId; });
}

QList<OutboxItem> OutboxService::pendingForGroup(qint64 groupId) const {
    return pendingWhere([groupId](const OutboxItem& i) { return i.groupId == groupId; });
}

QList<OutboxItem> OutboxService::pendingForAnyDm() const {
    return pendingWhere([](const OutboxItem& i) { return i.receiverId.has_value(); });
}

QList<OutboxItem> OutboxService::pendingForAnyGroup() const {
    return pendingWhere([](const OutboxItem& i) { return i.groupId.has_value(); });
}

} // namespace selvarin
