/*
 * Sends the user's messages. Text goes through an optimistic bubble, an outbox entry, a socket
 * send and a confirm timer. _startConfirmTimer, retryMessage and _flushOutbox move bubbles between
 * "pending" and "failed" and send outbox items again under the same temp id. A media upload goes
 * through the chat service instead: it shows a bubble with upload progress, and settle then swaps
 * that bubble for the server's message or removes it. _session is read when the upload starts and
 * compared again when its result arrives.
 */
#include "core/log.h"
#include "core/random.h"
#include "providers/chat_provider.h"
#include "providers/conversation_merge.h"
#include "services/chat_service.h"
#include "services/future_chain.h"
#include "services/outbox_service.h"
#include "utils/file_validation.h"

#include <QPointer>

namespace selvarin {

namespace {

// moveStatus compares bubble statuses against these two strings to move them between pending and
// failed.
const QString kPending = QStringLiteral("pending");
const QString kFailed = QStringLiteral("failed");

} // namespace

QString ChatProvider::sendTextMessage(const QString& text, std::optional<qint64> replyToId) {
    // Returns an empty temp id when no conversation is open or the text is only whitespace, and
    // nothing is sent in that case.
    if (!_activeUserId || text.trimmed().isEmpty())
        return {};
    const qint64 receiverId = *_activeUserId;
    const QString tempId = uuidV4(_random);
    const QString createdAt = conversation::localSendTime(_clock);

    std::optional<ReplyTo> replyTo;
    // The quote is built only when the replied-to message is loaded. Otherwise the bubble carries
    // no quote, but replyToId still goes to the outbox and the socket.
    if (replyToId) {
        const qsizetype row = _messages.indexOfId(*replyToId);
        if (row >= 0) {
            const ChatMessage& quoted = _messages.at(row);
            ReplyTo r;
            r.id = quoted.id();
            r.content = quoted.content();
            // The quoted sender's name comes from senderName first, then from the sender's full
            // name, and is empty when neither is there.
            r.senderName =
                quoted.senderName()
                    ? quoted.senderName()
                    : (quoted.sender() ? std::optional(quoted.sender()->fullName()) : std::nullopt);
            r.mediaType = quoted.mediaType();
            replyTo = r;
        }
    }

    const ChatMessage optimistic = ChatMessage::optimistic(text, tempId, _clock,
                                                           {.createdAt = createdAt,
                                                            .isSending = false,
                                                            .receiverId = receiverId,
                                                            .replyTo = replyTo,
                                                            .status = kPending});
    _messages.prepend(optimistic);
    _updateContactLastMessage(receiverId, optimistic, false, true);
    _notify();

    // On disk before it leaves: a crash after this point still sends it at
    // the next start.
    _outbox.add({.tempId = tempId,
                 .content = text,
                 .receiverId = receiverId,
                 .replyToId = replyToId,
                 .createdAt = createdAt});
    // Dropped while the link is down; the outbox carries it then.
    _socket.sendMessage(text, receiverId, tempId, replyToId);
    // While the link is down no timer starts, so the bubble stays "pending" until _flushOutbox
    // sends it.
    if (_socket.isConnected())
        _startConfirmTimer(tempId);
    return tempId;
}

void ChatProvider::_startConfirmTimer(const QString& tempId) {
    // start replaces any timer already running for this temp id. On expiry, only a bubble that is
    // still "pending" turns "failed", so a message that was confirmed or moved in the meantime is
    // left alone.
    _confirmTimers.start(tempId, [this, tempId] {
        // Only the open list shows it; elsewhere it turns up as "pending"
        // from the outbox and the next flush sends it again.
        if (conversation::moveStatus(_messages, tempId, kPending, kFailed))
            _notify();
    });
}

void ChatProvider::retryMessage(const QString& tempId) {
    const auto item = _outbox.get(tempId);
    // Needs a queued outbox item with a receiver. Anything else is not retried.
    if (!item || !item->receiverId)
        return;
    const qsizetype row = _messages.indexOfTempId(tempId);
    if (row >= 0) {
        // The bubble goes back to "pending" before the send. If the bubble is not loaded, only the
        // send happens.
        _replaceAt(row, {.status = kPending});
        _notify();
    }
    // The same temp id again, so the service can tell a repeat from a new message.
    _socket.sendMessage(item->content, *item->receiverId, tempId, item->replyToId);
    if (_socket.isConnected())
        _startConfirmTimer(tempId);
}

void ChatProvider::_flushOutbox() {
    if (!_socket.isConnected())
        return;
    // Runs only when connected. Each queued direct message is sent again with its own temp id and
    // a new timer.
    for (const OutboxItem& item : _outbox.pendingForAnyDm()) {
        // A "failed" bubble returns to "pending". A bubble that is already pending, or not loaded,
        // is left as it is.
        conversation::moveStatus(_messages, item.tempId, kFailed, kPending);
        _socket.sendMessage(item.content, *item.receiverId, item.tempId, item.replyToId);
        _startConfirmTimer(item.tempId);
    }
    _notify();
}

// Returns the reason a file is blocked, or nothing when it may be sent.
std::optional<QString> ChatProvider::validateFile(const QString& path) {
    return selvarin::validateFile(path);
}

QFuture<void> ChatProvider::sendMediaMessage(const QString& path) {
    // Both early returns hand back a finished future, so callers can wait on it the same way in
    // every case.
    if (!_activeUserId)
        return QtFuture::makeReadyFuture();
    if (const auto reason = validateFile(path)) {
        qCWarning(lcChat).noquote() << QStringLiteral("File blocked: ") + *reason;
        return QtFuture::makeReadyFuture();
    }
    const qint64 receiverId = *_activeUserId;
    // Read now so that a result arriving after the session changed does not touch the current
    // list.
    const quint64 session = _session;
    const QString tempId = conversation::mediaTempId(_clock);
    _messages.prepend(ChatMessage::optimistic(QString(), tempId, _clock,
                                              {.mediaName = fileNameOfPath(path),
                                               .mediaType = mediaTypeForPath(path),
                                               .mediaUrl = path,
                                               .receiverId = receiverId}));
    _notify();

    // The upload reports from the network stack, which may outlive us.
    QPointer<ChatProvider> self(this);
    // Progress reports with no known total are skipped. For example, 512 of 2048 bytes shows as
    // 0.25.
    auto onProgress = [self, tempId](qint64 sent, qint64 total) {
        if (!self || total <= 0)
            return;
        emit self->mediaUploadProgress(tempId, sent, total);
        const qsizetype row = self->_messages.indexOfTempId(tempId);
        if (row < 0)
            return;
        self->_replaceAt(row, {.uploadProgress = double(sent) / double(total)});
        self->_notify();
    };
    // The result belongs to the conversation the upload started from: its
    // contact learns of it in any case, the list only while it is still open.
    return settle(
        _chat.sendMedia(receiverId, path, onProgress), this,
        [this, session, receiverId, tempId](const ChatMessage& sent) {
            // The finished signal goes out even when the session has changed since the upload
            // started.
            emit mediaUploadFinished(tempId, sent);
            if (session != _session)
                return;
            // The bubble is replaced in place. If it is gone, the server's message is put on top
            // unless its id is already listed.
            if (_activeUserId == receiverId) {
                const qsizetype row = _messages.indexOfTempId(tempId);
                if (row >= 0)
                    _messages.replace(row, sent);
                else if (!_messages.containsId(sent.id()))
                    _messages.prepend(sent);
            }
            _updateContactLastMessage(receiverId, sent, false, true);
            _notify();
        },
        [this, session, tempId](const std::exception_ptr& error) {
            // On failure the bubble is removed rather than marked failed, since a media upload has
            // no outbox entry to retry from.
            if (session == _session) {
                const qsizetype row = _messages.indexOfTempId(tempId);
                if (row >= 0)
                    _messages.removeAt(row);
                _notify();
            }
            qCWarning(lcChat).noquote()
                << QStringLiteral("Send media error: ") + describeError(error);
            emit mediaUploadFailed(tempId, describeError(error));
        });
}

} // namespace selvarin
