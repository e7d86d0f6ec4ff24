#include "core/log.h"
#include "providers/chat_provider.h"
#include "providers/conversation_merge.h"
#include "services/chat_service.h"
#include "services/future_chain.h"
#include "services/outbox_service.h"

#include <QPromise>

namespace selvarin {

namespace {

void logError(const char* prefix, const std::exception_ptr& error) {
    qCWarning(lcChat).noquote() << QLatin1String(prefix) + describeError(error);
}

} // namespace

QFuture<void> ChatProvider::openConversation(qint64 userId) {
    const quint64 load = ++_loadSeq;
    _activeUserId = userId;
    _messages.clear();
    _isLoadingMessages = true;
    _hasNewerMessages = false;
    _notify();

    auto done = std::make_shared<QPromise<void>>();
    done->start();
    // The last steps run whether or not the page came; not when another
    // conversation was opened meanwhile, whose own load settles the flag.
    const auto finish = [this, done, load, userId] {
        if (_isCurrentLoad(load)) {
            _mergePendingDm(userId);
            _isLoadingMessages = false;
            _notify();
        }
        done->finish();
    };
    settle(
        _chat.getMessages(userId), this,
        [this, load, userId, finish](const MessagePage& page) {
            if (!_isCurrentLoad(load)) {
                finish();
                return;
            }
            _messages.reset(page.messages);
            _hasMoreMessages = page.hasMore;
            settle(
                _chat.markRead(userId), this,
                [this, load, userId, finish] {
                    // The service counts it read either way; telling it the
                    // conversation is on screen is only true while it is.
                    _setContactUnread(userId, 0);
                    if (_isCurrentLoad(load))
                        _socket.openedConversation(userId);
                    finish();
                },
                [finish](const std::exception_ptr& error) {
                    logError("Load messages error: ", error);
                    finish();
                });
        },
        [finish](const std::exception_ptr& error) {
            logError("Load messages error: ", error);
            finish();
        });
    return done->future();
}

QFuture<void> ChatProvider::loadMoreMessages() {
    // Views call this whenever the top of the list shows; most calls find
    // nothing to do.
    if (_isLoadingMessages || !_hasMoreMessages || !_activeUserId)
        return QtFuture::makeReadyFuture();
    const quint64 load = _loadSeq;
    _isLoadingMessages = true;
    _notify();
    std::optional<qint64> beforeId;
    if (!_messages.isEmpty())
        beforeId = _messages.at(_messages.size() - 1).id();
    return settle(
        _chat.getMessages(*_activeUserId, beforeId), this,
        [this, load](const MessagePage& page) {
            if (!_isCurrentLoad(load))
                return;
            _messages.append(page.messages);
            _hasMoreMessages = page.hasMore;
            _isLoadingMessages = false;
            _notify();
        },
        [this, load](const std::exception_ptr& error) {
            logError("Load more messages error: ", error);
            if (!_isCurrentLoad(load))
                return;
            _isLoadingMessages = false;
            _notify();
        });
}

int ChatProvider::indexOfMessage(qint64 messageId) const {
    return int(_messages.indexOfId(messageId));
}

QFuture<int> ChatProvider::ensureMessageLoaded(qint64 messageId) {
    const qsizetype loaded = _messages.indexOfId(messageId);
    if (loaded >= 0)
        return QtFuture::makeReadyFuture(int(loaded));
    if (!_activeUserId)
        return QtFuture::makeReadyFuture(-1);

    const quint64 load = _loadSeq;
    const qint64 userId = *_activeUserId;
    auto result = std::make_shared<QPromise<int>>();
    result->start();
    settle(
        _chat.getMessagesAround(userId, messageId), this,
        [this, load, userId, messageId, result](const MessagesAroundPage& page) {
            int row = -1;
            if (_isCurrentLoad(load) && !page.messages.isEmpty()) {
                _messages.reset(page.messages);
                _hasMoreMessages = page.hasMoreBefore;
                _hasNewerMessages = page.hasMoreAfter;
                _mergePendingDm(userId);
                _notify();
                row = int(_messages.indexOfId(messageId));
            }
            result->addResult(row);
            result->finish();
        },
        [result](const std::exception_ptr& error) {
            logError("ensureMessageLoaded error: ", error);
            result->addResult(-1);
            result->finish();
        });
    return result->future();
}

QFuture<void> ChatProvider::returnToLatest() {
    if (!_activeUserId)
        return QtFuture::makeReadyFuture();
    return openConversation(*_activeUserId);
}

void ChatProvider::highlightMessage(qint64 messageId) {
    _highlightTimer.reset();
    _highlightedMessageId = messageId;
    _notify();
    _highlightTimer = _clock.singleShot(kHighlightFor, [this] {
        _highlightedMessageId.reset();
        _notify();
    });
}

void ChatProvider::markActiveConversationRead() {
    if (!_activeUserId)
        return;
    const qint64 userId = *_activeUserId;
    // Not waited for: the count goes to zero now, the service catches up.
    _chat.markRead(userId);
    _socket.openedConversation(userId);
    _setContactUnread(userId, 0);
    _notify();
}

void ChatProvider::removeMessageLocally(qint64 messageId) {
    _messages.removeIf([messageId](const ChatMessage& m) { return m.id() == messageId; });
    _notify();
}

void ChatProvider::toggleReaction(qint64 messageId, const QString& emoji) {
    if (messageId == 0)
        return;
    const qsizetype row = _messages.indexOfId(messageId);
    if (row >= 0) {
        // Shown at once; the service answers with the authoritative set.
        ReactionSet reactions = _messages.at(row).reactions();
        reactions.toggle(emoji, _currentUserId);
        _replaceAt(row, {.reactions = reactions});
        _notify();
    }
    _socket.reactMessage(messageId, emoji);
}

void ChatProvider::_replaceAt(qsizetype row, const ChatMessage::Changes& changes) {
    _messages.replace(row, _messages.at(row).copyWith(changes));
}

void ChatProvider::_refreshCurrentConversation() {
    if (!_activeUserId)
        return;
    const quint64 load = _loadSeq;
    const qint64 userId = *_activeUserId;
    settle(
        _chat.getMessages(userId), this,
        [this, load, userId](const MessagePage& page) {
            if (!_isCurrentLoad(load))
                return;
            _messages.reset(conversation::mergeServerMessages(_messages.items(), page.messages,
                                                              _outbox, _clock));
            _hasMoreMessages = page.hasMore;
            _mergePendingDm(userId);
            _notify();
        },
        // The list on screen is still good; the next event or open catches up.
        [](const std::exception_ptr&) {});
}

void ChatProvider::_mergePendingDm(qint64 userId) {
    conversation::mergePending(_messages, _outbox.pendingForDm(userId), _clock);
}

} // namespace selvarin
