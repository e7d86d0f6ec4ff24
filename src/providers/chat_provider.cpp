#include "providers/chat_provider.h"

#include "core/log.h"
#include "providers/contact_list_model.h"
#include "providers/contact_order.h"
#include "providers/message_list_model.h"
#include "providers/presence_provider.h"
#include "services/chat_service.h"
#include "services/future_chain.h"
#include "services/outbox_service.h"
#include "services/storage_service.h"

#include <QPromise>

namespace selvarin {

ChatProvider::ChatProvider(ChatService& chat, WebSocketService& socket, PresenceProvider& presence,
                           OutboxService& outbox, StorageService& storage, WindowFocus& focus,
                           Clock& clock, Random& random, qint64 currentUserId, QObject* parent)
    : QObject(parent), _chat(chat), _socket(socket), _presence(presence), _outbox(outbox),
      _storage(storage), _focus(focus), _clock(clock), _random(random),
      _currentUserId(currentUserId), _messagesModel(new MessageListModel(_messages, this)),
      _confirmTimers(clock), _drafts(clock, [this] { _notify(); }) {
    // Made once every member it reads exists.
    _contactsModel = new ContactListModel([this]() -> const QList<Contact>& { return _contacts; },
                                          [this](qint64 id) { return isPinned(id); }, this);
    connect(this, &ChatProvider::contactsChanged, _contactsModel, &ContactListModel::sync);
    // Queued messages belong to whoever wrote them; see OutboxService::setOwner.
    _outbox.setOwner(_currentUserId);
    _loadPins();
    _setupWsListeners();
    connect(&_socket, &WebSocketService::connectionChanged, this,
            &ChatProvider::_onConnectionChanged);
    // Queued messages of an earlier run leave as soon as possible, but not
    // from inside the constructor: whoever made this object connects to its
    // signals first.
    _startupFlush = _clock.singleShot(Millis(0), [this] {
        if (_socket.isConnected())
            _flushOutbox();
    });
}

ChatProvider::~ChatProvider() {
    for (WebSocketService::ListenerId id : _registrations)
        _socket.off(id);
    _registrations.clear();
}

QAbstractListModel* ChatProvider::messagesModel() const {
    return _messagesModel;
}

QAbstractListModel* ChatProvider::contactsModel() const {
    return _contactsModel;
}

QVariant ChatProvider::selfUserValue() const {
    return _selfUser ? QVariant::fromValue(*_selfUser) : QVariant();
}

void ChatProvider::_loadPins() {
    _pinned.clear();
    for (qint64 id : _storage.pinnedUserIds()) {
        if (!_pinned.contains(id))
            _pinned.append(id);
    }
    _initPins();
}

// The self-conversation is pinned once, on first use; unpinning it later
// sticks because the flag stays set. Without a signed-in user there is no
// self entry to pin yet, so the step waits for the first real id.
void ChatProvider::_initPins() {
    if (_currentUserId == 0 || _storage.pinsInitialized())
        return;
    if (!_pinned.contains(_currentUserId))
        _pinned.append(_currentUserId);
    _storage.setPinnedUserIds(_pinned);
    _storage.setPinsInitialized();
}

void ChatProvider::dispose() {
    _typingTimers.clear();
    _confirmTimers.clear();
    _highlightTimer.reset();
    _drafts.cancel();
}

// ---- session ----

void ChatProvider::setCurrentUserId(qint64 id) {
    if (id == _currentUserId)
        return;
    _clearState();
    _currentUserId = id;
    _outbox.setOwner(id);
    _loadPins();
    _contactsUpdated();
}

void ChatProvider::clearSession() {
    _clearState();
    _currentUserId = 0;
    _contactsUpdated();
}

void ChatProvider::_clearState() {
    ++_session;
    ++_loadSeq;
    dispose();
    _typing.clear();
    _drafts.clear();
    _contacts.clear();
    _selfUser.reset();
    _totalUnread = 0;
    _isLoadingContacts = false;
    _activeUserId.reset();
    _messages.clear();
    _isLoadingMessages = false;
    _hasMoreMessages = false;
    _hasNewerMessages = false;
    _highlightedMessageId.reset();
}

// ---- contacts ----

void ChatProvider::_contactsUpdated() {
    emit contactsChanged();
    emit changed();
}

void ChatProvider::_sortContacts() {
    const QSet<qint64> pinned(_pinned.cbegin(), _pinned.cend());
    sortContacts(_contacts, pinned);
}

void ChatProvider::_recomputeUnread() {
    int total = 0;
    for (const Contact& c : std::as_const(_contacts))
        total += c.unread;
    _totalUnread = total;
}

qsizetype ChatProvider::_contactIndex(qint64 userId) const {
    for (qsizetype i = 0; i < _contacts.size(); ++i) {
        if (_contacts.at(i).user.id == userId)
            return i;
    }
    return -1;
}

std::optional<Contact> ChatProvider::getContactForUser(qint64 userId) const {
    const qsizetype i = _contactIndex(userId);
    if (i < 0)
        return std::nullopt;
    return _contacts.at(i);
}

QFuture<void> ChatProvider::loadContacts() {
    const quint64 session = _session;
    _isLoadingContacts = true;
    _notify();
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    const auto finish = [this, done, session] {
        if (session == _session) {
            _isLoadingContacts = false;
            _notify();
        }
        done->finish();
    };
    settle(
        _chat.getContacts(), this,
        [this, session, finish](const QList<Contact>& contacts) {
            settle(
                _chat.getAllUsers(), this,
                [this, session, contacts, finish](const QList<UserMini>& users) {
                    if (session == _session)
                        _applyContacts(contacts, users);
                    finish();
                },
                [this, session, contacts, finish](const std::exception_ptr& error) {
                    // Without the directory the list still shows the conversations.
                    qCWarning(lcChat).noquote()
                        << QStringLiteral("Load all users error: ") + describeError(error);
                    if (session == _session)
                        _applyContacts(contacts, {});
                    finish();
                });
        },
        [finish](const std::exception_ptr& error) {
            qCWarning(lcChat).noquote()
                << QStringLiteral("Load contacts error: ") + describeError(error);
            finish();
        });
    return done->future();
}

void ChatProvider::_applyContacts(const QList<Contact>& fromContacts,
                                  const QList<UserMini>& users) {
    // Keyed by user id in first-seen order: the conversations as the service
    // listed them, then every colleague not written to yet.
    QList<Contact> merged;
    QHash<qint64, qsizetype> at;
    for (const Contact& c : fromContacts) {
        // A user listed twice keeps the first place and the later entry.
        if (const auto it = at.constFind(c.user.id); it != at.constEnd()) {
            merged[*it] = c;
            continue;
        }
        at.insert(c.user.id, merged.size());
        merged.append(c);
    }
    for (const UserMini& u : users) {
        if (u.id == _currentUserId || at.contains(u.id))
            continue;
        at.insert(u.id, merged.size());
        merged.append(Contact::fromUser(u));
    }
    if (!at.contains(_currentUserId) && _selfUser)
        merged.append(Contact::fromUser(*_selfUser));
    _contacts = std::move(merged);
    _sortContacts();
    _recomputeUnread();

    QList<PresenceProvider::Seed> seeds;
    seeds.reserve(_contacts.size());
    for (const Contact& c : std::as_const(_contacts))
        seeds.append({c.user.id, c.user.isOnline, c.user.lastSeen});
    _presence.seedAll(seeds);
    emit contactsChanged();
}

void ChatProvider::setSelfUser(const UserMini& user) {
    _selfUser = user;
    // An empty list is about to be loaded, and the load adds the entry.
    if (_contacts.isEmpty() || _contactIndex(_currentUserId) >= 0)
        return;
    _contacts.append(Contact::fromUser(user));
    _sortContacts();
    _contactsUpdated();
}

void ChatProvider::togglePin(qint64 userId) {
    if (!_pinned.removeOne(userId))
        _pinned.append(userId);
    _storage.setPinnedUserIds(_pinned);
    _sortContacts();
    _contactsUpdated();
}

void ChatProvider::_updateContactLastMessage(qint64 userId, const ChatMessage& message,
                                             bool forceUnread, bool mine) {
    const qsizetype i = _contactIndex(userId);
    if (i < 0)
        return;
    const Contact& old = _contacts.at(i);
    const bool open = _activeUserId == userId;
    int unread = old.unread;
    if (mine)
        unread = open ? 0 : old.unread;
    else
        unread = open && !forceUnread ? 0 : old.unread + 1;

    const QString now = _clock.now().toUTC().toString(Qt::ISODateWithMs);
    LastMessage last;
    last.id = message.id();
    last.content = message.content();
    last.mediaType = message.mediaType();
    last.senderId = message.senderId();
    last.createdAt = now;
    _contacts[i] = old.copyWith({.lastAt = now, .lastMessage = last, .unread = unread});
    // The rest of the list is in order; only this contact may move.
    repositionContact(_contacts, i, QSet<qint64>(_pinned.cbegin(), _pinned.cend()));
    _recomputeUnread();
    emit contactsChanged();
}

void ChatProvider::_setContactUnread(qint64 userId, int unread) {
    const qsizetype i = _contactIndex(userId);
    if (i < 0 || _contacts.at(i).unread == unread)
        return;
    _contacts[i] = _contacts.at(i).copyWith({.unread = unread});
    _recomputeUnread();
    emit contactsChanged();
}

// ---- typing ----

void ChatProvider::sendTypingIndicator(bool isTyping) {
    if (_activeUserId)
        _socket.sendTyping(*_activeUserId, isTyping);
}

void ChatProvider::_setTyping(qint64 userId, bool isTyping) {
    _typing.insert(userId, isTyping);
    _typingTimers.erase(userId);
    if (isTyping) {
        // The sender's client repeats the flag while typing goes on; one
        // that stops without saying so clears here.
        _typingTimers[userId] = _clock.singleShot(kTypingExpiry, [this, userId] {
            _typing.insert(userId, false);
            _typingTimers.erase(userId);
            _notify();
        });
    }
}

} // namespace selvarin
