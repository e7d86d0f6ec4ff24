// The outgoing side of groups: optimistic text messages through the outbox
// and the socket with their confirm timers, retries, the outbox flush, media
// uploads and reactions.

#include "core/log.h"
#include "core/random.h"
#include "providers/conversation_merge.h"
#include "providers/group_provider.h"
#include "services/chat_service.h"
#include "services/future_chain.h"
#include "services/outbox_service.h"
#include "utils/file_validation.h"

#include <QPointer>

namespace selvarin {

namespace {

const QString kPending = QStringLiteral("pending");
const QString kFailed = QStringLiteral("failed");

} // namespace

QString GroupProvider::sendTextMessage(const QString& text, std::optional<qint64> replyToId) {
    if (!_activeGroupId || text.trimmed().isEmpty())
        return {};
    const qint64 groupId = *_activeGroupId;
    const QString tempId = uuidV4(_random);
    const QString createdAt = conversation::localSendTime(_clock);

    // No quote on the optimistic bubble: the confirmed message brings it.
    ChatMessage::OptimisticArgs args;
    args.createdAt = createdAt;
    args.groupId = groupId;
    args.isSending = false;
    args.status = kPending;
    _messages.prepend(ChatMessage::optimistic(text, tempId, _clock, args));
    _notify();

    // On disk before the send: a crash right after it cannot lose the message.
    OutboxItem item;
    item.tempId = tempId;
    item.content = text;
    item.groupId = groupId;
    item.replyToId = replyToId;
    item.createdAt = createdAt;
    _outbox.add(item);

    // Dropped while offline; the outbox carries it to the next connection.
    _socket.sendGroupMessage(text, groupId, tempId, replyToId);
    if (_socket.isConnected())
        _startConfirmTimer(tempId);
    return tempId;
}

void GroupProvider::_startConfirmTimer(const QString& tempId) {
    _confirmTimers.start(tempId, [this, tempId] {
        // Only the open list is touched; another group's bubble is not loaded.
        if (conversation::moveStatus(_messages, tempId, kPending, kFailed))
            _notify();
    });
}

void GroupProvider::retryMessage(const QString& tempId) {
    const std::optional<OutboxItem> item = _outbox.get(tempId);
    if (!item || !item->groupId)
        return;
    const qsizetype row = _messages.indexOfTempId(tempId);
    if (row >= 0) {
        _messages.replace(row, _messages.at(row).copyWith({.status = kPending}));
        _notify();
    }
    // The same temp id, so that the service recognises a repeat.
    _socket.sendGroupMessage(item->content, *item->groupId, item->tempId, item->replyToId);
    if (_socket.isConnected())
        _startConfirmTimer(tempId);
}

void GroupProvider::_flushOutbox() {
    if (!_socket.isConnected())
        return;
    for (const OutboxItem& item : _outbox.pendingForAnyGroup()) {
        conversation::moveStatus(_messages, item.tempId, kFailed, kPending);
        _socket.sendGroupMessage(item.content, *item.groupId, item.tempId, item.replyToId);
        _startConfirmTimer(item.tempId);
    }
    _notify();
}

QFuture<void> GroupProvider::sendMediaMessage(const QString& path) {
    if (!_activeGroupId)
        return QtFuture::makeReadyFuture();
    const qint64 groupId = *_activeGroupId;
    const quint64 session = _session;
    const QString tempId = conversation::mediaTempId(_clock);

    ChatMessage::OptimisticArgs args;
    args.groupId = groupId;
    args.mediaType = mediaTypeForPath(path);
    args.mediaName = fileNameOfPath(path);
    args.mediaUrl = path;
    _messages.prepend(ChatMessage::optimistic(QString(), tempId, _clock, args));
    _notify();

    QPointer<GroupProvider> self(this);
    const auto onProgress = [self, session, tempId](qint64 sent, qint64 total) {
        if (!self || total <= 0 || session != self->_session)
            return;
        const qsizetype row = self->_messages.indexOfTempId(tempId);
        if (row < 0)
            return;
        self->_messages.replace(row, self->_messages.at(row).copyWith(
                                         {.uploadProgress = double(sent) / double(total)}));
        self->_notify();
    };
    return settle(
        _chat.sendGroupMedia(groupId, path, onProgress), this,
        [this, session, groupId, tempId](const ChatMessage& result) {
            _finishUpload(session, groupId, tempId, result);
        },
        [this, session, groupId, tempId](std::exception_ptr error) {
            _failUpload(session, groupId, tempId, describeError(error));
        });
}

void GroupProvider::_finishUpload(quint64 session, qint64 groupId, const QString& tempId,
                                  const ChatMessage& result) {
    if (session != _session)
        return;
    // The result belongs to the group the upload started from: its bubble is
    // touched only while that group is open, its list entry in any case.
    if (_activeGroupId == groupId) {
        const qsizetype row = _messages.indexOfTempId(tempId);
        if (row >= 0)
            _messages.replace(row, result);
        else
            _messages.prepend(result);
        // The message's own socket event may have put it there first.
        _messages.dedupeByRealId();
    }
    _updateGroupLastMessage(groupId, result);
    _notifyGroups();
}

void GroupProvider::_failUpload(quint64 session, qint64 groupId, const QString& tempId,
                                const QString& error) {
    if (session != _session)
        return;
    if (_activeGroupId == groupId)
        _messages.removeIf([&tempId](const ChatMessage& m) { return m.tempId() == tempId; });
    _notify();
    // Nothing is queued or retried: the user sends the file again.
    qCWarning(lcChat).noquote() << "Send group media error: " + error;
}

void GroupProvider::toggleReaction(qint64 messageId, const QString& emoji) {
    if (messageId == 0)
        return;
    const qsizetype row = _messages.indexOfId(messageId);
    if (row >= 0) {
        // Shown at once; the service's "group_message_reaction" then brings
        // the authoritative set.
        ReactionSet reactions = _messages.at(row).reactions();
        reactions.toggle(emoji, _currentUserId);
        _messages.replace(row, _messages.at(row).copyWith({.reactions = reactions}));
        _notify();
    }
    _socket.reactMessage(messageId, emoji, true);
}

void GroupProvider::sendTypingIndicator(bool isTyping) {
    if (_activeGroupId)
        _socket.sendGroupTyping(*_activeGroupId, isTyping);
}

} // namespace selvarin
