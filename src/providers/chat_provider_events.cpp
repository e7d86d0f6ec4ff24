/*
 * Turns socket frames into changes to the open conversation's message list, the contacts'
 * last-message previews and the typing state. _setupWsListeners registers one member handler per
 * frame type through _listen. Each handler decodes the frame with the wsread and json readers,
 * changes the loaded rows through _replaceAt, prepend or removeIf, and most finish with _notify.
 * _onConnectionChanged reacts to the link state: on a drop it only stops the confirm timers, and
 * on return it reloads contacts, refreshes the open conversation and resends the outbox.
 */
#include "core/json.h"
#include "providers/chat_provider.h"
#include "providers/conversation_merge.h"
#include "services/chat_service.h"
#include "services/outbox_service.h"
#include "services/socket_frames.h"
#include "services/window_focus.h"

// Every handler reads all it needs from the frame before it changes anything:
// a frame with a missing or mistyped required field throws from the readers,
// the socket manager logs it, and the state stays as it was.

namespace selvarin {

// Wraps a pointer-to-member handler in a lambda bound to this provider and keeps the registration
// that the socket returns in _registrations.
void ChatProvider::_listen(const QString& type, void (ChatProvider::*handler)(const QJsonObject&)) {
    _registrations.push_back(
        _socket.on(type, [this, handler](const QJsonObject& frame) { (this->*handler)(frame); }));
}

void ChatProvider::_setupWsListeners() {
    _listen(QStringLiteral("new_message"), &ChatProvider::_onNewMessage);
    _listen(QStringLiteral("message_sent"), &ChatProvider::_onMessageSent);
    _listen(QStringLiteral("message_status"), &ChatProvider::_onMessageStatus);
    _listen(QStringLiteral("message_status_bulk"), &ChatProvider::_onMessageStatusBulk);
    _listen(QStringLiteral("message_reaction"), &ChatProvider::_onMessageReaction);
    _listen(QStringLiteral("message_deleted_everyone"), &ChatProvider::_onMessageDeletedEveryone);
    _listen(QStringLiteral("message_deleted_me"), &ChatProvider::_onMessageDeletedMe);
    _listen(QStringLiteral("message_edited"), &ChatProvider::_onMessageEdited);
    _listen(QStringLiteral("typing"), &ChatProvider::_onTyping);
}

void ChatProvider::_onConnectionChanged(bool up) {
    if (!up) {
        // Offline is not a failure: what was sent stays "pending" and is
        // sent again when the link returns.
        _confirmTimers.clear();
        return;
    }
    // Started in this order, none waiting for the one before.
    loadContacts();
    _refreshCurrentConversation();
    _flushOutbox();
}

void ChatProvider::_onNewMessage(const QJsonObject& frame) {
    const QJsonObject body = wsread::requiredObject(frame, QStringLiteral("message"));
    const ChatMessage message = ChatMessage::fromWs(body);
    // The sender id comes from the parsed message when it has one. Otherwise the body must carry
    // "sender_id", and if it does not, the required reader throws before anything changes.
    const qint64 senderId = message.senderId()
                                ? *message.senderId()
                                : wsread::requiredInt(body, QStringLiteral("sender_id"));
    // Our own messages arrive as confirmations, not here.
    if (senderId == _currentUserId)
        return;
    const bool focused = _focus.isWindowFocused();
    // The message is listed only while its sender's conversation is open. The id check keeps a
    // repeated frame from listing the same message twice.
    if (_activeUserId == senderId && !_messages.containsId(message.id())) {
        _messages.prepend(message);
        // The read mark and the "opened" signal go out only while the window has focus, so a
        // message that arrives unseen stays unread on the service.
        if (focused) {
            _chat.markRead(senderId);
            _socket.openedConversation(senderId);
        }
    }
    // A message in the open conversation is unread only while nobody looks.
    _updateContactLastMessage(senderId, message, !focused);
    _notify();
}

void ChatProvider::_onMessageSent(const QJsonObject& frame) {
    const std::optional<QString> tempId = json::optText(frame, QStringLiteral("temp_id"));
    const ChatMessage message =
        ChatMessage::fromWs(wsread::requiredObject(frame, QStringLiteral("message")));

    // Sent from elsewhere (another session, a quick reply) to another
    // conversation, it stays out of this list.
    const bool toOpen =
        _activeUserId && (!message.receiverId() || message.receiverId() == _activeUserId);
    conversation::applyConfirmation(_messages, _confirmTimers, _outbox, tempId, message, toOpen);
    // The contact falls back to the open conversation when the message names no receiver. If both
    // are missing, no contact is updated.
    if (const auto receiver = message.receiverId() ? message.receiverId() : _activeUserId)
        _updateContactLastMessage(*receiver, message, false, true);
    _notify();
    // Emitted after the list has changed, and only for frames that carry a temp id.
    if (tempId)
        emit messageConfirmed(*tempId, message);
}

void ChatProvider::_onMessageStatus(const QJsonObject& frame) {
    const auto update = wsread::messageStatus(frame);
    // A frame the reader cannot use is dropped without a _notify.
    if (!update)
        return;
    // A message that is not loaded gives -1, so only the notify runs.
    const qsizetype row = _messages.indexOfId(update->messageId);
    if (row >= 0)
        _replaceAt(row, {.status = update->status});
    _notify();
}

void ChatProvider::_onMessageStatusBulk(const QJsonObject& frame) {
    const auto update = wsread::messageStatusBulk(frame);
    if (!update)
        return;
    // Ids that are not loaded are skipped one by one, and a single _notify covers the whole batch.
    for (qint64 id : update->messageIds) {
        const qsizetype row = _messages.indexOfId(id);
        if (row >= 0)
            _replaceAt(row, {.status = update->status});
    }
    _notify();
}

void ChatProvider::_onMessageReaction(const QJsonObject& frame) {
    const auto update = wsread::messageReaction(frame);
    // Without a message id, or when the message is not loaded, the handler returns before
    // notifying.
    const qsizetype row = update.messageId ? _messages.indexOfId(*update.messageId) : -1;
    if (row < 0)
        return;
    _replaceAt(row, {.reactions = update.reactions});
    _notify();
}

void ChatProvider::_onMessageDeletedEveryone(const QJsonObject& frame) {
    const auto id = wsread::lenientId(frame, QStringLiteral("message_id"));
    if (!id)
        return;
    const qsizetype row = _messages.indexOfId(*id);
    if (row >= 0)
        _replaceAt(row, {.content = QString(), .deletedForEveryone = true});
    // Only the first contact whose preview shows this message gets the placeholder, and
    // contactsChanged fires only in that case. Preview fields that are not copied, such as the
    // media type, take LastMessage's default values.
    for (Contact& c : _contacts) {
        if (!c.lastMessage || c.lastMessage->id != *id)
            continue;
        LastMessage placeholder;
        placeholder.id = c.lastMessage->id;
        placeholder.content = QStringLiteral("This message was deleted");
        placeholder.senderId = c.lastMessage->senderId;
        placeholder.senderName = c.lastMessage->senderName;
        placeholder.createdAt = c.lastMessage->createdAt;
        c.lastMessage = placeholder;
        emit contactsChanged();
        break;
    }
    _notify();
}

void ChatProvider::_onMessageDeletedMe(const QJsonObject& frame) {
    const auto id = wsread::lenientId(frame, QStringLiteral("message_id"));
    if (!id)
        return;
    // Every loaded row with that id is removed. Contact previews are not touched.
    _messages.removeIf([id = *id](const ChatMessage& m) { return m.id() == id; });
    _notify();
}

void ChatProvider::_onMessageEdited(const QJsonObject& frame) {
    const auto id = wsread::lenientId(frame, QStringLiteral("message_id"));
    const QString content = json::text(frame, QStringLiteral("content"));
    // A missing id or a message that is not loaded ends the handler without a notify.
    const qsizetype row = id ? _messages.indexOfId(*id) : -1;
    if (row < 0)
        return;
    _replaceAt(row, {.content = content, .isEdited = true});
    _notify();
}

void ChatProvider::_onTyping(const QJsonObject& frame) {
    const auto typing = wsread::typing(frame);
    // A typing frame without a sender is ignored.
    if (!typing.senderId)
        return;
    _setTyping(*typing.senderId, typing.isTyping);
    _notify();
}

} // namespace selvarin
