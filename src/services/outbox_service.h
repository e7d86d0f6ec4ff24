#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace selvarin {

class PreferencesStore;

// One text message that the service has not confirmed yet. Exactly one of
// receiverId (direct) and groupId (group) is set by the senders.
struct OutboxItem {
    QString tempId;
    QString content;
    std::optional<qint64> receiverId = std::nullopt;
    std::optional<qint64> groupId = std::nullopt;
    std::optional<qint64> replyToId = std::nullopt;
    QString createdAt; // local time, ISO-8601 without zone

    // temp_id is required and must be a text; other keys follow the strict rule.
    static OutboxItem fromJson(const QJsonObject& json);
    // temp_id, content, created_at, receiver_id, group_id, reply_to_id, in
    // that order, absent ids as null.
    QByteArray toJson() const;

    bool operator==(const OutboxItem&) const = default;
};

// The persisted queue of unsent text messages, kept under "outbox_v1" as one
// JSON array in insertion order. Every change rewrites the whole array
// before it returns; the store replaces its file atomically and durably, so
// once add() has returned the message survives a crash, and a sender that
// adds before it sends can never lose a message it has shown as pending.
class OutboxService {
public:
    explicit OutboxService(PreferencesStore& prefs);

    // Loads the queue. Unreadable contents start an empty queue (logged); the
    // stored text is left as it is until the next change rewrites it.
    void init();

    // The signed-in user, told at every sign-in before anything is flushed.
    // Queued messages belong to the user who wrote them: when another user
    // signs in on this profile, the previous user's queue is dropped (and
    // logged) rather than sent under the new user's name. A queue from before
    // owners were recorded is taken to be the first signed-in user's.
    void setOwner(qint64 userId);

    // Stores the item under its temp id (an existing one keeps its place) and
    // persists. False when the write failed; the item is still queued for
    // this run.
    bool add(const OutboxItem& item);
    // Removes the item; persists only when there was one. True when removed.
    bool remove(const QString& tempId);
    std::optional<OutboxItem> get(const QString& tempId) const;
    bool isEmpty() const { return _items.isEmpty(); }

    // Oldest first, by createdAt compared as text (ties keep insertion order).
    QList<OutboxItem> pending() const;
    QList<OutboxItem> pendingForDm(qint64 userId) const;
    QList<OutboxItem> pendingForGroup(qint64 groupId) const;
    QList<OutboxItem> pendingForAnyDm() const;
    QList<OutboxItem> pendingForAnyGroup() const;

    // The persisted text of the current queue.
    QByteArray serialized() const;

private:
    qsizetype indexOf(const QString& tempId) const;
    bool persist();
    template <typename Pred> QList<OutboxItem> pendingWhere(Pred pred) const;

    PreferencesStore& _prefs;
    QList<OutboxItem> _items; // insertion order; a handful of entries at most
};

} // namespace selvarin
