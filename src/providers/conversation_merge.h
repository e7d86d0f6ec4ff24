#pragma once

#include "models/message.h"
#include "services/outbox_service.h"

#include <QList>

namespace selvarin {

class Clock;
class ConfirmTimers;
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

// The service confirmed a text message. With a temp id its timer stops and
// it leaves the outbox, and the optimistic bubble carrying it is replaced in
// place, keeping the moment it was written on this machine (the edit window
// runs on the local clock). Otherwise the message is put on top only when it
// belongs to the open conversation and is not listed yet, so a quick reply
// to someone else stays out of this list. Duplicates by id go last.
void applyConfirmation(MessageList& list, ConfirmTimers& timers, OutboxService& outbox,
                       const std::optional<QString>& tempId, const ChatMessage& confirmed,
                       bool belongsToOpen);

// The loaded message with that temp id takes status `to` when its status is
// `from`; true when it changed. A message of another conversation is not
// loaded and is left alone.
bool moveStatus(MessageList& list, const QString& tempId, const QString& from, const QString& to);

// "Now" as a sent message's local creation time: local, without a zone, in
// milliseconds; the outbox orders its items by this text.
QString localSendTime(const Clock& clock);

// The temp id of a media upload: "temp_media_" and the time in milliseconds.
QString mediaTempId(const Clock& clock);

// A server or local time as milliseconds since the epoch: a value without a
// zone is local time; empty or unreadable gives nothing.
std::optional<qint64> parseTimeMs(const QString& text);

} // namespace conversation
} // namespace selvarin
