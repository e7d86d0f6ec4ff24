/*
 * Helpers that reconcile the list of locally created messages with what the service sends back:
 * merging a refreshed page, putting queued outbox items back, applying confirmations and moving
 * statuses. They work on the MessageList, ConfirmTimers and OutboxService passed in, and take the
 * time from Clock. parseTimeMs is shared by the merge and the contact ordering.
 */
#include "providers/conversation_merge.h"

#include "core/clock.h"
#include "providers/confirm_timers.h"
#include "providers/message_list.h"

#include <QSet>

namespace selvarin::conversation {

std::optional<qint64> parseTimeMs(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // Times without a zone are read as local time. Anything that does not parse returns nothing
    // instead of 0.
    const QDateTime t = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!t.isValid())
        return std::nullopt;
    return t.toMSecsSinceEpoch();
}

QList<ChatMessage> mergeServerMessages(const QList<ChatMessage>& current,
                                       const QList<ChatMessage>& page, const OutboxService& outbox,
                                       const Clock& clock) {
    // An id of 0 means the message has no server id yet, so it is left out of the id set.
    QSet<qint64> pageIds;
    QSet<QString> pageTempIds;
    for (const ChatMessage& m : page) {
        if (m.id() != 0)
            pageIds.insert(m.id());
        if (m.tempId())
            pageTempIds.insert(*m.tempId());
    }
    const qint64 nowMs = clock.nowMs();
    QList<ChatMessage> merged;
    for (const ChatMessage& m : current) {
        // Only the user's own messages can survive the merge. Everyone else's come from the page
        // alone.
        if (!m.isMine())
            continue;
        if (m.id() != 0 && pageIds.contains(m.id()))
            continue;
        if (m.tempId() && pageTempIds.contains(*m.tempId()))
            continue;
        bool keep = m.tempId() && outbox.get(*m.tempId()).has_value();
        if (!keep) {
            // For example, with now at 100000 ms, a message created at 80500 gives 19 seconds and
            // is kept, while one created at 79500 gives 20 and is dropped. A time that cannot be
            // parsed is dropped.
            const auto created = parseTimeMs(m.createdAt());
            // Whole seconds, truncated toward zero, in either direction.
            keep = created && std::abs((nowMs - *created) / 1000) < kRecentOwnSeconds;
        }
        if (keep)
            merged.append(m);
    }
    // The kept messages stay in their old order ahead of the whole page.
    merged.append(page);
    return merged;
}

ChatMessage pendingMessage(const OutboxItem& item, const Clock& clock) {
    ChatMessage::OptimisticArgs args;
    args.createdAt = item.createdAt;
    args.receiverId = item.receiverId;
    args.groupId = item.groupId;
    args.isSending = false;
    args.status = QStringLiteral("pending");
    return ChatMessage::optimistic(item.content, item.tempId, clock, args);
}

qsizetype mergePending(MessageList& list, const QList<OutboxItem>& items, const Clock& clock) {
    qsizetype added = 0;
    for (const OutboxItem& item : items) {
        // Items whose temp id is already listed are skipped. Each new item is prepended, so the
        // last item given ends up at row 0.
        if (list.indexOfTempId(item.tempId) >= 0)
            continue;
        list.prepend(pendingMessage(item, clock));
        ++added;
    }
    return added;
}

void applyConfirmation(MessageList& list, ConfirmTimers& timers, OutboxService& outbox,
                       const std::optional<QString>& tempId, const ChatMessage& confirmed,
                       bool belongsToOpen) {
    if (tempId) {
        // Cancelled and dequeued even when the bubble is not loaded, so a confirmed message is
        // neither marked failed nor sent again.
        timers.cancel(*tempId);
        outbox.remove(*tempId);
    }
    const qsizetype row = tempId ? list.indexOfTempId(*tempId) : -1;
    if (row >= 0)
        list.replace(row, confirmed.copyWith({.clientCreatedAt = list.at(row).clientCreatedAt()}));
    else if (belongsToOpen && !list.containsId(confirmed.id()))
        list.prepend(confirmed);
    // Runs after either branch, in case the confirmed id was already listed under another row.
    list.dedupeByRealId();
}

bool moveStatus(MessageList& list, const QString& tempId, const QString& from, const QString& to) {
    const qsizetype row = list.indexOfTempId(tempId);
    // Returns false when the bubble is not loaded or its status is not `from`.
    if (row < 0 || list.at(row).status() != from)
        return false;
    list.replace(row, list.at(row).copyWith({.status = to}));
    return true;
}

QString localSendTime(const Clock& clock) {
    // For example, a send at 14:05:09.042 local time gives "2024-03-01T14:05:09.042".
    return clock.now().toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QString mediaTempId(const Clock& clock) {
    return QStringLiteral("temp_media_") + QString::number(clock.nowMs());
}

} // namespace selvarin::conversation
