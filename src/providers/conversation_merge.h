#pragma once

#include "models/message.h"
#include "services/outbox_service.h"

#include <QList>

namespace selvarin {

class Clock;
class MessageList;

namespace conversation {

// How long an own message that a fresh page does not show yet is kept after
// a reconnect: long enough for a confirmation that is still on its way.
inline constexpr qint64 kRecentOwnSeconds = 20;

// The list after a reconnect refresh: the user's own local messages that the
// page does not hold yet (still queued in the outbox, or created less than 20
// seconds from now in either direction), in their order, then the whole page.
// Everything else that the page lacks is dropped.
QList<ChatMessage> mergeServerMessages(const QList<ChatMessage>& current,
                                       const QList<ChatMessage>& page, const OutboxService& outbox,
                                       const Clock& clock);

// The bubble of a queued text message put back into its conversation.
ChatMessage pendingMessage(const OutboxItem& item, const Clock& clock);

// Puts queued messages (oldest first) that the list does not show back on
// top, so the newest queued one ends at row 0. Returns how many were added.
qsizetype mergePending(MessageList& list, const QList<OutboxItem>& items, const Clock& clock);

// A server or local time as milliseconds since the epoch: a value without a
// zone is local time; empty or unreadable gives nothing.
std::optional<qint64> parseTimeMs(const QString& text);

} // namespace conversation
} // namespace selvarin
