#pragma once

#include "core/clock.h"
#include "models/group.h"
#include "models/message.h"
#include "providers/confirm_timers.h"
#include "providers/draft_store.h"
#include "providers/message_list.h"
#include "services/websocket_service.h"

#include <QAbstractListModel>
#include <QFuture>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <utility>

namespace selvarin {

class ChatService;
class GroupListModel;
class MessageListModel;
class OutboxService;
class PresenceProvider;
class Random;
struct MessagePage;

// The observable state of group messaging: the user's groups with unread
// counts kept by this client alone, the one open group with its details and
// loaded history, who is typing in each group, drafts, membership operations,
// the outgoing pipeline of group messages and every group socket event.
//
// Two guards keep late answers out. Each open (and each close) starts a new
// load sequence; a history or detail answer of an older sequence is dropped,
// and only the current load settles the loading flag. A change of user
// starts a new session; every answer of the previous one is dropped.
class GroupProvider final : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 currentUserId READ currentUserId NOTIFY changed)
    Q_PROPERTY(bool isLoadingGroups READ isLoadingGroups NOTIFY changed)
    // 0 while no group is open.
    Q_PROPERTY(qint64 activeGroupId READ activeGroupIdValue NOTIFY changed)
    Q_PROPERTY(bool hasActiveGroup READ hasActiveGroup NOTIFY changed)
    Q_PROPERTY(bool isLoadingMessages READ isLoadingMessages NOTIFY changed)
    Q_PROPERTY(bool hasMoreMessages READ hasMoreMessages NOTIFY changed)
    Q_PROPERTY(int totalGroupUnread READ totalGroupUnread NOTIFY changed)
    Q_PROPERTY(QAbstractListModel* messagesModel READ messagesModel CONSTANT)
    Q_PROPERTY(QAbstractListModel* groupsModel READ groupsModel CONSTANT)

public:
    // A typing entry without a follow-up expires after this long.
    static constexpr Millis kTypingTimeout{5000};

    GroupProvider(ChatService& chat, WebSocketService& socket, PresenceProvider& presence,
                  OutboxService& outbox, Clock& clock, Random& random, qint64 currentUserId,
                  QObject* parent = nullptr);
    // Cancels every timer and unregisters the socket callbacks.
    ~GroupProvider() override;

    qint64 currentUserId() const { return _currentUserId; }
    const QList<Group>& groups() const { return _groups; }
    bool isLoadingGroups() const { return _isLoadingGroups; }
    std::optional<qint64> activeGroupId() const { return _activeGroupId; }
    const std::optional<Group>& activeGroup() const { return _activeGroup; }
    const QList<ChatMessage>& messages() const { return _messages.items(); }
    MessageList& messageList() { return _messages; }
    QAbstractListModel* messagesModel() const;
    // The group list with its local unread counts, row by row.
    QAbstractListModel* groupsModel() const;
    bool isLoadingMessages() const { return _isLoadingMessages; }
    bool hasMoreMessages() const { return _hasMoreMessages; }

    Q_INVOKABLE int getUnreadCount(qint64 groupId) const { return _unread.value(groupId, 0); }
    int totalGroupUnread() const;
    // The names of the users typing in the group, in the order they started.
    Q_INVOKABLE QStringList getTypingUsers(qint64 groupId) const;
    Q_INVOKABLE QString getDraft(qint64 groupId) const { return _drafts.get(groupId); }
    Q_INVOKABLE void setDraft(qint64 groupId, const QString& text) { _drafts.set(groupId, text); }

    // The returned futures finish once the answer has been applied (or
    // dropped); they never fail: errors are logged and the state kept.
    Q_INVOKABLE QFuture<void> loadGroups();
    Q_INVOKABLE QFuture<void> openGroupChat(qint64 groupId);
    // Does nothing while a load runs, without older messages or without an
    // open group, so views may call it freely.
    Q_INVOKABLE QFuture<void> loadMoreMessages();

    Q_INVOKABLE void sendTypingIndicator(bool isTyping);
    // Returns the temp id of the message, or an empty text when nothing was
    // sent (no open group, or only blanks).
    Q_INVOKABLE QString sendTextMessage(const QString& text,
                                        std::optional<qint64> replyToId = std::nullopt);
    // Finishes when the upload has succeeded or failed.
    Q_INVOKABLE QFuture<void> sendMediaMessage(const QString& path);
    Q_INVOKABLE void retryMessage(const QString& tempId);
    Q_INVOKABLE void toggleReaction(qint64 messageId, const QString& emoji);

    // These pass REST failures to the caller.
    QFuture<Group> createGroup(const QString& name, const QString& description,
                               const QList<qint64>& memberIds, bool onlyAdminCanSend);
    QFuture<void> leaveGroup();
    QFuture<void> addMember(qint64 userId);
    QFuture<void> removeMember(qint64 userId);

    // Called at every sign-in: another user than the current one clears all
    // state of the previous user and takes the new id.
    void setCurrentUserId(qint64 userId);
    // The same clearing at sign-out; the id becomes 0.
    void clearSession();

    // Cancels every typing timer, every confirm timer and the draft timer.
    // The socket callbacks stay registered.
    void dispose();

signals:
    void changed();
    // The group list, an unread count or a list entry's details changed.
    void groupsChanged();
    // The service confirmed one of our messages ("group_message_sent" with
    // a temp id), whichever group is open.
    void messageConfirmed(const QString& tempId, const ChatMessage& message);

private:
    // The group list, the open group and the pipeline.
    void _notify() { emit changed(); }
    void _notifyGroups() {
        emit groupsChanged();
        emit changed();
    }
    void _clearUserState();
    void _closeActiveGroup();
    bool _isCurrentLoad(quint64 session, quint64 load, qint64 groupId) const;
    void _applyOpenedPage(const MessagePage& page, const Group& details);
    void _mergePendingGroup(qint64 groupId);
    void _seedPresence(const Group& details);
    QFuture<void> _refreshCurrentGroupChat();
    QFuture<void> _loadGroupInfo(qint64 groupId);
    void _updateGroupLastMessage(qint64 groupId, const ChatMessage& message);
    QFuture<void> _thenReloadDetails(QFuture<void> change, qint64 groupId);

    // Socket events (group_provider_events.cpp).
    void _setupWsListeners();
    void _onConnectionChanged(bool up);
    void _onNewGroupMessage(const QJsonObject& frame);
    void _onGroupMessageSent(const QJsonObject& frame);
    void _onGroupMessageReaction(const QJsonObject& frame);
    void _onGroupMessageDeleted(const QJsonObject& frame);
    void _onGroupMessageEdited(const QJsonObject& frame);
    void _onGroupTyping(const QJsonObject& frame);
    void _onGroupAdded(const QJsonObject& frame);
    void _onGroupMemberAdded(const QJsonObject& frame);
    void _onGroupMemberRemoved(const QJsonObject& frame);
    void _onGroupSettingsUpdated(const QJsonObject& frame);
    void _clearTyping();

    // Sending (group_provider_sending.cpp).
    void _startConfirmTimer(const QString& tempId);
    void _flushOutbox();
    void _finishUpload(quint64 session, qint64 groupId, const QString& tempId,
                       const ChatMessage& result);
    void _failUpload(quint64 session, qint64 groupId, const QString& tempId, const QString& error);

    qint64 activeGroupIdValue() const { return _activeGroupId.value_or(0); }
    bool hasActiveGroup() const { return _activeGroupId.has_value(); }

    ChatService& _chat;
    WebSocketService& _socket;
    PresenceProvider& _presence;
    OutboxService& _outbox;
    Clock& _clock;
    Random& _random;
    QList<WebSocketService::ListenerId> _listeners;

    qint64 _currentUserId;
    QList<Group> _groups;
    bool _isLoadingGroups = false;
    std::optional<qint64> _activeGroupId;
    std::optional<Group> _activeGroup;
    MessageList _messages;
    MessageListModel* _model;
    GroupListModel* _groupsModel = nullptr;
    bool _isLoadingMessages = false;
    bool _hasMoreMessages = false;
    QHash<qint64, int> _unread;
    // Per group: (user id, name) in the order the users started typing.
    QHash<qint64, QList<std::pair<qint64, QString>>> _typingUsers;
    // Keyed "<group id>_<user id>".
    std::map<QString, Timer> _typingTimers;
    DraftStore _drafts;
    ConfirmTimers _confirmTimers;

    // Bumped by every change of user: answers of an older session are dropped.
    quint64 _session = 0;
    // Bumped by every open and close of a group.
    quint64 _loadSeq = 0;
    // Group-list loads: an answer older than one already applied is dropped,
    // and only the newest request settles the loading flag.
    quint64 _groupsRequested = 0;
    quint64 _groupsApplied = 0;
};

} // namespace selvarin
