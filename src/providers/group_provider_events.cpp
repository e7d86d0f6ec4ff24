// The group socket events. Every handler reads all it needs from the frame
// before it changes anything, so that a frame missing a required field fails
// (the socket's dispatcher logs it) and leaves the state as it was.

#include "core/json.h"
#include "providers/conversation_merge.h"
#include "providers/group_provider.h"
#include "services/outbox_service.h"
#include "services/socket_frames.h"

namespace selvarin {

namespace {

// A "compared" message id: only a JSON number that is an integer can match
// a loaded message; a string or anything else matches nothing.
std::optional<qint64> comparedId(const QJsonValue& raw) {
    if (!json::isInteger(raw))
        return std::nullopt;
    return qint64(raw.toDouble());
}

// Group 7 and user 42 give "7_42".
QString typingKey(qint64 groupId, qint64 userId) {
    return QString::number(groupId) + u'_' + QString::number(userId);
}

} // namespace

void GroupProvider::_setupWsListeners() {
    // Each registration's id is kept so the destructor can remove it.
    const auto listen = [this](const char* type,
                               void (GroupProvider::*handler)(const QJsonObject&)) {
        _listeners.append(
            _socket.on(QString::fromLatin1(type),
                       [this, handler](const QJsonObject& f) { (this->*handler)(f); }));
    };
    listen("new_group_message", &GroupProvider::_onNewGroupMessage);
    listen("group_message_sent", &GroupProvider::_onGroupMessageSent);
    listen("group_message_reaction", &GroupProvider::_onGroupMessageReaction);
    listen("group_message_deleted", &GroupProvider::_onGroupMessageDeleted);
    listen("group_message_edited", &GroupProvider::_onGroupMessageEdited);
    listen("group_typing", &GroupProvider::_onGroupTyping);
    listen("group_added", &GroupProvider::_onGroupAdded);
    listen("group_member_added", &GroupProvider::_onGroupMemberAdded);
    listen("group_member_removed", &GroupProvider::_onGroupMemberRemoved);
    listen("group_settings_updated", &GroupProvider::_onGroupSettingsUpdated);
}

void GroupProvider::_onConnectionChanged(bool up) {
    // Losing the connection stops every confirm timer.
    if (!up) {
        // Offline messages stay "pending"; the next connection sends them again.
        _confirmTimers.clear();
        return;
    }
    // All three start at once; none waits for another.
    loadGroups();
    if (_activeGroupId)
        _refreshCurrentGroupChat();
    _flushOutbox();
}

void GroupProvider::_onNewGroupMessage(const QJsonObject& frame) {
    const QJsonObject raw = wsread::requiredObject(frame, QStringLiteral("message"));
    const ChatMessage message = ChatMessage::fromWs(raw);
    // The group id comes from the parsed message, or else from the raw frame, where its absence
    // fails the whole event.
    const qint64 groupId = message.groupId() ? *message.groupId()
                                             : wsread::requiredInt(raw, QStringLiteral("group_id"));

    if (_activeGroupId == groupId) {
        // A message whose id is already shown is not added twice.
        if (!_messages.containsId(message.id()))
            _messages.prepend(message);
    } else if (!message.isMine()) {
        // Groups have no read marks: the count is this client's own.
        _unread[groupId] += 1;
    }
    // The preview moves even for the open group.
    _updateGroupLastMessage(groupId, message);
    _notifyGroups();
}

void GroupProvider::_onGroupMessageSent(const QJsonObject& frame) {
    const std::optional<QString> tempId = json::optText(frame, QStringLiteral("temp_id"));
    const ChatMessage confirmed =
        ChatMessage::fromWs(wsread::requiredObject(frame, QStringLiteral("message")));

    // A confirmation without a group id is taken to belong to the open group.
    const bool toOpen =
        _activeGroupId && (!confirmed.groupId() || confirmed.groupId() == _activeGroupId);
    conversation::applyConfirmation(_messages, _confirmTimers, _outbox, tempId, confirmed, toOpen);
    _notify();
    // The signal fires only for frames that carry a temp id.
    if (tempId)
        emit messageConfirmed(*tempId, confirmed);
}

void GroupProvider::_onGroupMessageReaction(const QJsonObject& frame) {
    const wsread::ReactionUpdate update = wsread::groupMessageReaction(frame);
    if (!update.messageId)
        return;
    // A message that is not loaded changes nothing.
    const qsizetype row = _messages.indexOfId(*update.messageId);
    if (row < 0)
        return;
    _messages.replace(row, _messages.at(row).copyWith({.reactions = update.reactions}));
    _notify();
}

void GroupProvider::_onGroupMessageDeleted(const QJsonObject& frame) {
    const auto id = comparedId(frame.value(QStringLiteral("message_id")));
    const qsizetype row = id ? _messages.indexOfId(*id) : -1;
    if (row < 0)
        return;
    // The message stays in the list, marked deleted, with its content emptied.
    _messages.replace(
        row, _messages.at(row).copyWith({.content = QString(), .deletedForEveryone = true}));
    _notify();
}

void GroupProvider::_onGroupMessageEdited(const QJsonObject& frame) {
    // The content is read before the id check, so a frame without it fails even for a message that
    // is not loaded.
    const QString content = wsread::requiredText(frame, QStringLiteral("content"));
    const auto id = comparedId(frame.value(QStringLiteral("message_id")));
    const qsizetype row = id ? _messages.indexOfId(*id) : -1;
    if (row < 0)
        return;
    _messages.replace(row, _messages.at(row).copyWith({.content = content, .isEdited = true}));
    _notify();
}

void GroupProvider::_onGroupTyping(const QJsonObject& frame) {
    const wsread::GroupTyping event = wsread::groupTyping(frame);
    // Our own typing is never shown.
    if (event.senderId == _currentUserId)
        return;
    auto& typing = _typingUsers[event.groupId];
    const QString key = typingKey(event.groupId, event.senderId);
    const auto entry = std::find_if(typing.begin(), typing.end(),
                                    [&](const auto& e) { return e.first == event.senderId; });
    // Any earlier timer for this user goes first, so only the latest event's timeout counts.
    _typingTimers.erase(key);
    if (event.isTyping) {
        // A user already listed keeps their place and only updates the name.
        if (entry != typing.end())
            entry->second = event.senderName;
        else
            typing.append({event.senderId, event.senderName});
        const qint64 groupId = event.groupId;
        const qint64 senderId = event.senderId;
        // After kTypingTimeout with no further event the user leaves the list.
        _typingTimers[key] = _clock.singleShot(kTypingTimeout, [this, groupId, senderId, key] {
            _typingUsers[groupId].removeIf(
                [senderId](const auto& e) { return e.first == senderId; });
            // This drops the timer that runs this very callback; the clock keeps
            // the callback alive until it returns.
            const QString ownKey = key;
            _typingTimers.erase(ownKey);
            _notify();
        });
    } else if (entry != typing.end()) {
        // A stop removes the user at once; a stop from an unlisted user only drops the timer.
        typing.erase(entry);
    }
    _notify();
}

void GroupProvider::_clearTyping() {
    _typingTimers.clear();
    _typingUsers.clear();
}

void GroupProvider::_onGroupAdded(const QJsonObject& frame) {
    // The group is parsed before the list changes, so a bad frame adds nothing.
    const Group group = Group::fromJson(wsread::requiredObject(frame, QStringLiteral("group")));
    // No check for a group already listed: the service sends this once per join.
    _groups.prepend(group);
    _notifyGroups();
}

void GroupProvider::_onGroupMemberAdded(const QJsonObject& frame) {
    const qint64 groupId = wsread::requiredInt(frame, QStringLiteral("group_id"));
    // Only the open group's details are reloaded; for other groups this just notifies.
    if (_activeGroupId == groupId)
        _loadGroupInfo(groupId);
    _notify();
}

void GroupProvider::_onGroupMemberRemoved(const QJsonObject& frame) {
    const qint64 groupId = wsread::requiredInt(frame, QStringLiteral("group_id"));
    const qint64 userId = wsread::requiredInt(frame, QStringLiteral("user_id"));
    // The current user was removed: the group leaves the list and is closed if it is open.
    if (userId == _currentUserId) {
        _groups.removeIf([groupId](const Group& g) { return g.id == groupId; });
        if (_activeGroupId == groupId)
            _closeActiveGroup();
        _notifyGroups();
        return;
    }
    // Another member was removed: only the open group's details are reloaded.
    if (_activeGroupId == groupId)
        _loadGroupInfo(groupId);
    _notify();
}

void GroupProvider::_onGroupSettingsUpdated(const QJsonObject& frame) {
    const qint64 groupId = wsread::requiredInt(frame, QStringLiteral("group_id"));
    GroupChanges changes;
    changes.name = json::optText(frame, QStringLiteral("name"));
    // When isNullish holds for the field, onlyAdminCanSend stays unset in changes.
    if (!json::isNullish(frame, QStringLiteral("only_admin_can_send")))
        changes.onlyAdminCanSend = json::boolean(frame, QStringLiteral("only_admin_can_send"));

    // Every listed row of the group is updated, duplicates included.
    for (Group& g : _groups) {
        if (g.id == groupId)
            g = g.copyWith(changes);
    }
    // The details change only while that group is the open one.
    if (_activeGroup && _activeGroup->id == groupId && _activeGroupId == groupId)
        _activeGroup = _activeGroup->copyWith(changes);
    _notifyGroups();
}

} // namespace selvarin
