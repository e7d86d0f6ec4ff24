#pragma once

#include "core/clock.h"
#include "models/contact.h"
#include "models/message.h"
#include "models/user_mini.h"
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
#include <QSet>
#include <QVariant>
#include <map>
#include <optional>
#include <vector>

namespace selvarin {

class ChatService;
class ContactListModel;
class MessageListModel;
class OutboxService;
class PresenceProvider;
class Random;
class StorageService;
class WindowFocus;

// The state of direct messaging: the contact list with last messages, unread
// counts and pins, the one open conversation with its loaded history, typing
// flags, drafts and the jump highlight, kept current by the socket's
// direct-message events. It also sends: a text message is shown at once,
// queued in the persistent outbox before it leaves, and confirmed, failed or
// sent again on the next connection; a media message is uploaded over REST.
//
// Answers that arrive late are kept where they belong: a history page of a
// conversation that is no longer the open one (or was opened again since) is
// dropped, an upload's result goes to the conversation it was started from,
// and nothing that was asked for before a change of user reaches the next.
class ChatProvider final : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 currentUserId READ currentUserId NOTIFY changed)
    Q_PROPERTY(QVariant selfUser READ selfUserValue NOTIFY changed)
    Q_PROPERTY(int totalUnread READ totalUnread NOTIFY changed)
    Q_PROPERTY(bool isLoadingContacts READ isLoadingContacts NOTIFY changed)
    Q_PROPERTY(qint64 activeUserId READ activeUserIdValue NOTIFY changed)
    Q_PROPERTY(bool hasActiveConversation READ hasActiveConversation NOTIFY changed)
    Q_PROPERTY(bool isLoadingMessages READ isLoadingMessages NOTIFY changed)
    Q_PROPERTY(bool hasMoreMessages READ hasMoreMessages NOTIFY changed)
    Q_PROPERTY(bool hasNewerMessages READ hasNewerMessages NOTIFY changed)
    Q_PROPERTY(qint64 highlightedMessageId READ highlightedMessageIdValue NOTIFY changed)
    Q_PROPERTY(QAbstractListModel* messagesModel READ messagesModel CONSTANT)
    Q_PROPERTY(QAbstractListModel* contactsModel READ contactsModel CONSTANT)

public:
    static constexpr Millis kHighlightFor{2500};
    static constexpr Millis kTypingExpiry{5000};

    ChatProvider(ChatService& chat, WebSocketService& socket, PresenceProvider& presence,
                 OutboxService& outbox, StorageService& storage, WindowFocus& focus, Clock& clock,
                 Random& random, qint64 currentUserId, QObject* parent = nullptr);
    // Stops listening to the socket, so that no event reaches a dead object.
    ~ChatProvider() override;

    qint64 currentUserId() const { return _currentUserId; }
    const std::optional<UserMini>& selfUser() const { return _selfUser; }
    const QList<Contact>& contacts() const { return _contacts; }
    int totalUnread() const { return _totalUnread; }
    bool isLoadingContacts() const { return _isLoadingContacts; }
    std::optional<qint64> activeUserId() const { return _activeUserId; }
    bool hasActiveConversation() const { return _activeUserId.has_value(); }
    MessageList& messageList() { return _messages; }
    const QList<ChatMessage>& messages() const { return _messages.items(); }
    QAbstractListModel* messagesModel() const;
    // The contact list with pin marks, row by row.
    QAbstractListModel* contactsModel() const;
    bool isLoadingMessages() const { return _isLoadingMessages; }
    bool hasMoreMessages() const { return _hasMoreMessages; }
    bool hasNewerMessages() const { return _hasNewerMessages; }
    std::optional<qint64> highlightedMessageId() const { return _highlightedMessageId; }

    // ---- contacts ----

    // Reloads the list: every contact the service reports, every other user
    // of the workspace, and the self entry. Finishes when the list is settled.
    QFuture<void> loadContacts();
    void setSelfUser(const UserMini& user);
    std::optional<Contact> getContactForUser(qint64 userId) const;
    Q_INVOKABLE bool isPinned(qint64 userId) const { return _pinned.contains(userId); }
    Q_INVOKABLE void togglePin(qint64 userId);

    // ---- the open conversation ----

    // Each finishes when its answer was handled (or dropped as late).
    QFuture<void> openConversation(qint64 userId);
    QFuture<void> loadMoreMessages();
    // The row of the message, loading the page around it when needed; -1 when
    // it cannot be shown.
    QFuture<int> ensureMessageLoaded(qint64 messageId);
    Q_INVOKABLE int indexOfMessage(qint64 messageId) const;
    QFuture<void> returnToLatest();
    Q_INVOKABLE void highlightMessage(qint64 messageId);
    Q_INVOKABLE void markActiveConversationRead();
    Q_INVOKABLE void removeMessageLocally(qint64 messageId);
    Q_INVOKABLE void toggleReaction(qint64 messageId, const QString& emoji);

    // ---- sending ----

    // Sends a text message to the open conversation; the temp id that will
    // come back with its confirmation, or empty when nothing was sent.
    QString sendTextMessage(const QString& text, std::optional<qint64> replyToId = {});
    Q_INVOKABLE QString sendText(const QString& text) { return sendTextMessage(text); }
    Q_INVOKABLE QString sendReply(const QString& text, qint64 replyToId) {
        return sendTextMessage(text, replyToId);
    }
    // Uploads a file to the open conversation; finishes when the upload has
    // ended either way (at once when nothing was sent).
    QFuture<void> sendMediaMessage(const QString& path);
    // Why a file may not be sent, or nothing when it may.
    static std::optional<QString> validateFile(const QString& path);
    Q_INVOKABLE void retryMessage(const QString& tempId);

    // ---- typing and drafts ----

    Q_INVOKABLE void sendTypingIndicator(bool isTyping);
    Q_INVOKABLE bool isUserTyping(qint64 userId) const { return _typing.value(userId, false); }
    Q_INVOKABLE QString getDraft(qint64 userId) const { return _drafts.get(userId); }
    Q_INVOKABLE void setDraft(qint64 userId, const QString& text) { _drafts.set(userId, text); }

    // ---- session ----

    // Called on every sign-in: another user than the current one starts from
    // a clean state (and gets the first-use pin of their own entry).
    void setCurrentUserId(qint64 id);
    // Sign-out: the same clearing, with no user.
    void clearSession();
    // Cancels every timer; the socket registrations stay.
    void dispose();

signals:
    // After every change of any field.
    void changed();
    // Whenever the content or order of the contact list changed.
    void contactsChanged();
    // The service confirmed a text message sent with this temp id, whether or
    // not its conversation is open.
    void messageConfirmed(const QString& tempId, const selvarin::ChatMessage& message);
    // A media upload of sendMediaMessage: every progress report with a known
    // total, then exactly one of the two outcomes. They are emitted whichever
    // conversation is open by then, for whoever follows the upload itself.
    void mediaUploadProgress(const QString& tempId, qint64 sent, qint64 total);
    void mediaUploadFinished(const QString& tempId, const selvarin::ChatMessage& message);
    void mediaUploadFailed(const QString& tempId, const QString& reason);

private:
    // chat_provider.cpp: construction, session, contacts, pins, typing.
    void _loadPins();
    void _initPins();
    void _clearState();
    void _notify() { emit changed(); }
    void _contactsUpdated();
    void _sortContacts();
    void _recomputeUnread();
    void _applyContacts(const QList<Contact>& fromContacts, const QList<UserMini>& users);
    qsizetype _contactIndex(qint64 userId) const;
    void _updateContactLastMessage(qint64 userId, const ChatMessage& message,
                                   bool forceUnread = false, bool mine = false);
    void _setContactUnread(qint64 userId, int unread);
    void _setTyping(qint64 userId, bool isTyping);

    // chat_provider_conversation.cpp: history and the open list.
    bool _isCurrentLoad(quint64 load) const { return load == _loadSeq; }
    void _refreshCurrentConversation();
    void _mergePendingDm(qint64 userId);
    void _replaceAt(qsizetype row, const ChatMessage::Changes& changes);

    // chat_provider_events.cpp: socket events.
    void _setupWsListeners();
    void _listen(const QString& type, void (ChatProvider::*handler)(const QJsonObject&));
    void _onConnectionChanged(bool up);
    void _onNewMessage(const QJsonObject& frame);
    void _onMessageSent(const QJsonObject& frame);
    void _onMessageStatus(const QJsonObject& frame);
    void _onMessageStatusBulk(const QJsonObject& frame);
    void _onMessageReaction(const QJsonObject& frame);
    void _onMessageDeletedEveryone(const QJsonObject& frame);
    void _onMessageDeletedMe(const QJsonObject& frame);
    void _onMessageEdited(const QJsonObject& frame);
    void _onTyping(const QJsonObject& frame);

    // chat_provider_sending.cpp: the outgoing pipeline.
    void _startConfirmTimer(const QString& tempId);
    void _flushOutbox();

    qint64 activeUserIdValue() const { return _activeUserId.value_or(0); }
    qint64 highlightedMessageIdValue() const { return _highlightedMessageId.value_or(0); }
    QVariant selfUserValue() const;

    ChatService& _chat;
    WebSocketService& _socket;
    PresenceProvider& _presence;
    OutboxService& _outbox;
    StorageService& _storage;
    WindowFocus& _focus;
    Clock& _clock;
    Random& _random;

    qint64 _currentUserId;
    std::optional<UserMini> _selfUser;
    QList<Contact> _contacts;
    int _totalUnread = 0;
    bool _isLoadingContacts = false;
    std::optional<qint64> _activeUserId;
    MessageList _messages;
    MessageListModel* _messagesModel;
    ContactListModel* _contactsModel = nullptr;
    bool _isLoadingMessages = false;
    bool _hasMoreMessages = false;
    bool _hasNewerMessages = false;
    std::optional<qint64> _highlightedMessageId;
    Timer _highlightTimer;
    QList<qint64> _pinned; // in the order they were pinned, each once
    ConfirmTimers _confirmTimers;
    DraftStore _drafts;
    QHash<qint64, bool> _typing;
    std::map<qint64, Timer> _typingTimers;
    Timer _startupFlush;

    // Moves on with every open (and every change of user): an answer to a
    // history request compares the number it was asked under with this one.
    quint64 _loadSeq = 0;
    // Moves on with every change of user: answers asked for by the previous
    // user (contact loads, uploads) are dropped.
    quint64 _session = 0;
    std::vector<WebSocketService::ListenerId> _registrations;
};

} // namespace selvarin
