/*
 * Implements the group messaging state: the group list, the open group's history and details,
 * membership calls and the startup wiring. REST answers come back through settle or settleBoth on
 * this object, and each checks the session counter (bumped by a user change) and, for the open
 * group, the load counter and group id before touching state. changed() serves property readers,
 * while groupsChanged() drives GroupListModel::sync, so any edit of _groups or _unread must emit
 * groupsChanged for the list to follow. The socket handlers and the sending code share these same
 * members and counters.
 */
#include "providers/group_provider.h"

#include "providers/group_list_model.h"

#include "core/log.h"
#include "providers/conversation_merge.h"
#include "providers/message_list_model.h"
#include "providers/presence_provider.h"
#include "services/chat_service.h"
#include "services/future_chain.h"
#include "services/outbox_service.h"

#include <QPromise>
#include <algorithm>
#include <memory>

namespace selvarin {

namespace {

// Waits for two requests and hands both outcomes over at once. `done` gets
// the results, or the error of the first request that failed (a null error
// for a cancelled one), and runs only while `context` lives. The returned
// future finishes after `done` has run and never fails.
template <typename A, typename B, typename Done>
QFuture<void> settleBoth(const QFuture<A>& a, const QFuture<B>& b, QObject* context, Done done) {
    // Shared by both settle callbacks and finishOne; the shared_ptr keeps it alive until the last
    // callback has run.
    struct State {
        std::optional<A> a;
        std::optional<B> b;
        bool failed = false;
        std::exception_ptr error;
        // Counts down once per settled request; the handler runs when it reaches 0.
        int remaining = 2;
        QPromise<void> promise;
    };
    auto state = std::make_shared<State>();
    // Held in a shared_ptr so the copies of finishOne in both callbacks call one handler object.
    auto handler = std::make_shared<Done>(std::move(done));
    // Started at once so the returned future stays running until finishOne finishes it.
    state->promise.start();
    // Only the first failure's error is kept; a later failure still marks the state failed but
    // leaves the error alone.
    const auto fail = [state](std::exception_ptr error) {
        if (!state->failed)
            state->error = error;
        state->failed = true;
    };
    const auto finishOne = [state, handler] {
        // Whichever request settles first only counts down.
        if (--state->remaining > 0)
            return;
        // Any failure withholds both results, even the one that succeeded.
        if (state->failed)
            (*handler)(std::optional<A>(), std::optional<B>(), state->error);
        else
            (*handler)(state->a, state->b, std::exception_ptr());
        state->promise.finish();
    };
    // Both requests are watched side by side; the order in which they settle does not matter.
    settle(
        a, context,
        [state, finishOne](const A& result) {
            state->a = result;
            finishOne();
        },
        [fail, finishOne](std::exception_ptr e) {
            fail(e);
            finishOne();
        });
    settle(
        b, context,
        [state, finishOne](const B& result) {
            state->b = result;
            finishOne();
        },
        [fail, finishOne](std::exception_ptr e) {
            fail(e);
            finishOne();
        });
    return state->promise.future();
}

// An already finished future for the early returns that start no request.
QFuture<void> finished() {
    return QtFuture::makeReadyFuture();
}

} // namespace

// The drafts notify through _notifyGroups, so the group list follows a draft appearing or
// vanishing as well as property readers.
GroupProvider::GroupProvider(ChatService& chat, WebSocketService& socket,
                             PresenceProvider& presence, OutboxService& outbox, Clock& clock,
                             Random& random, qint64 currentUserId, QObject* parent)
    : QObject(parent), _chat(chat), _socket(socket), _presence(presence), _outbox(outbox),
      _clock(clock), _random(random), _currentUserId(currentUserId),
      _model(new MessageListModel(_messages, this)), _drafts(clock, [this] { _notifyGroups(); }),
      _confirmTimers(clock) {
    // Queued messages belong to whoever wrote them; see OutboxService::setOwner.
    _outbox.setOwner(_currentUserId);
    // Made once every member it reads exists.
    _groupsModel = new GroupListModel([this]() -> const QList<Group>& { return _groups; },
                                      [this](qint64 id) { return getUnreadCount(id); }, this);
    // Every groupsChanged rebuilds the list model's rows from _groups.
    connect(this, &GroupProvider::groupsChanged, _groupsModel, &GroupListModel::sync);
    // Registers the socket handlers; their ids are kept in _listeners for the destructor.
    _setupWsListeners();
    connect(&_socket, &WebSocketService::connectionChanged, this,
            [this](bool up) { _onConnectionChanged(up); });
    // Messages queued in an earlier run go out as soon as the object exists,
    // but after whoever made it has connected to its signals.
    QMetaObject::invokeMethod(
        this, [this] { _flushOutbox(); }, Qt::QueuedConnection);
}

// Unregisters each socket callback before stopping the timers, so no socket event reaches this
// object after it is gone.
GroupProvider::~GroupProvider() {
    for (const auto id : std::as_const(_listeners))
        _socket.off(id);
    _listeners.clear();
    dispose();
}

QAbstractListModel* GroupProvider::messagesModel() const {
    return _model;
}

QAbstractListModel* GroupProvider::groupsModel() const {
    return _groupsModel;
}

// Sums the local counts; a group with no entry counts as 0.
int GroupProvider::totalGroupUnread() const {
    int sum = 0;
    for (const int count : _unread)
        sum += count;
    return sum;
}

// Names come out in the order the users started typing; an unknown group gives an empty list.
QStringList GroupProvider::getTypingUsers(qint64 groupId) const {
    QStringList names;
    for (const auto& [userId, name] : _typingUsers.value(groupId))
        names.append(name);
    return names;
}

// Drafts keep their text; only their pending notification is dropped.
void GroupProvider::dispose() {
    _typingTimers.clear();
    _confirmTimers.clear();
    _drafts.cancel();
}

// --- the signed-in user ---

void GroupProvider::setCurrentUserId(qint64 userId) {
    // Signing in again as the same user keeps every loaded state.
    if (userId == _currentUserId)
        return;
    // Clearing first bumps the session, so answers still running for the old user are dropped.
    _clearUserState();
    _currentUserId = userId;
    _outbox.setOwner(userId);
    _notifyGroups();
}

void GroupProvider::clearSession() {
    _clearUserState();
    // Unlike setCurrentUserId, the outbox owner is left as it was.
    _currentUserId = 0;
    _notifyGroups();
}

void GroupProvider::_clearUserState() {
    // Bumping both counters makes every pending answer fail its session or load check.
    ++_session;
    ++_loadSeq;
    _groups.clear();
    _isLoadingGroups = false;
    _activeGroupId.reset();
    _activeGroup.reset();
    _messages.clear();
    _isLoadingMessages = false;
    _hasMoreMessages = false;
    _unread.clear();
    _clearTyping();
    // Drops the drafts and their pending notice silently; the caller's _notifyGroups covers the
    // change.
    _drafts.clear();
    _confirmTimers.clear();
}

// --- the group list ---

QFuture<void> GroupProvider::loadGroups() {
    const quint64 session = _session;
    // Each call takes a new request number; with loads 1 and 2 in flight, only load 2's finish
    // clears the loading flag.
    const quint64 request = ++_groupsRequested;
    _isLoadingGroups = true;
    _notify();
    const auto finish = [this, session, request] {
        if (session != _session || request != _groupsRequested)
            return;
        _isLoadingGroups = false;
        _notify();
    };
    return settle(
        _chat.getGroups(), this,
        [this, session, request, finish](const QList<Group>& groups) {
            // An answer newer than the last applied one wins: if request 2 lands before request 1,
            // _groupsApplied becomes 2 and request 1's list is dropped.
            if (session == _session && request > _groupsApplied) {
                _groupsApplied = request;
                _groups = groups;
                emit groupsChanged();
            }
            finish();
        },
        [this, session, finish](std::exception_ptr error) {
            // Errors from a previous session are not logged.
            if (session == _session)
                qCWarning(lcChat).noquote() << "Load groups error: " + describeError(error);
            finish();
        });
}

// Moves the group to the top of the list with a fresh preview; a group not in the list is left
// alone.
void GroupProvider::_updateGroupLastMessage(qint64 groupId, const ChatMessage& message) {
    const auto it = std::find_if(_groups.cbegin(), _groups.cend(),
                                 [groupId](const Group& g) { return g.id == groupId; });
    if (it == _groups.cend())
        return;
    // Only what the list's preview shows: text, sender name and time.
    LastMessage last;
    last.content = message.content();
    last.senderName = message.senderName();
    last.createdAt = message.createdAt();
    // The updated copy goes to the front, so the group with the latest message is listed first.
    const Group updated = it->copyWith({.lastAt = message.createdAt(), .lastMessage = last});
    _groups.removeAt(it - _groups.cbegin());
    _groups.prepend(updated);
}

// --- the open group ---

bool GroupProvider::_isCurrentLoad(quint64 session, quint64 load, qint64 groupId) const {
    // True only if the user is unchanged, no newer open or close has happened and the same group
    // is still active.
    return session == _session && load == _loadSeq && _activeGroupId == groupId;
}

QFuture<void> GroupProvider::openGroupChat(qint64 groupId) {
    const quint64 session = _session;
    // A new load number makes the answers of any earlier open stale, including an earlier open of
    // this same group.
    const quint64 load = ++_loadSeq;
    _activeGroupId = groupId;
    // Emptied at once so the previous group's messages never show under the new one.
    _messages.clear();
    _isLoadingMessages = true;
    // Opening the group drops its local unread count; the list redraws only if there was one.
    const bool hadUnread = _unread.remove(groupId) > 0;
    if (hadUnread)
        emit groupsChanged();
    _notify();

    return settleBoth(_chat.getGroupMessages(groupId), _chat.getGroupInfo(groupId), this,
                      [this, session, load, groupId](const std::optional<MessagePage>& page,
                                                     const std::optional<Group>& details,
                                                     std::exception_ptr error) {
                          // Another group was opened meanwhile (or this one again, or
                          // the user changed): that load owns the list and the flag.
                          if (!_isCurrentLoad(session, load, groupId))
                              return;
                          if (page && details)
                              _applyOpenedPage(*page, *details);
                          else
                              qCWarning(lcChat).noquote()
                                  << "Load group chat error: " + describeError(error);
                          // Queued outgoing messages are merged in even when the load failed, so
                          // they stay visible.
                          _mergePendingGroup(groupId);
                          _isLoadingMessages = false;
                          _notify();
                      });
}

void GroupProvider::_applyOpenedPage(const MessagePage& page, const Group& details) {
    _messages.reset(page.messages);
    _hasMoreMessages = page.hasMore;
    _activeGroup = details;
    // The members' online flags from the details seed the presence provider.
    _seedPresence(details);
}

void GroupProvider::_seedPresence(const Group& details) {
    QList<PresenceProvider::Seed> seeds;
    seeds.reserve(details.members.size());
    for (const GroupMember& m : details.members)
        seeds.append({m.userId, m.isOnline, std::nullopt});
    _presence.seedAll(seeds);
}

void GroupProvider::_mergePendingGroup(qint64 groupId) {
    conversation::mergePending(_messages, _outbox.pendingForGroup(groupId), _clock);
}

QFuture<void> GroupProvider::loadMoreMessages() {
    // Any of these three cases returns a finished future without starting a request.
    if (_isLoadingMessages || !_hasMoreMessages || !_activeGroupId)
        return finished();
    const quint64 session = _session;
    // The load number is read, not bumped, so an open or close meanwhile makes this answer stale.
    const quint64 load = _loadSeq;
    const qint64 groupId = *_activeGroupId;
    _isLoadingMessages = true;
    _notify();
    std::optional<qint64> beforeId;
    // Messages are kept newest first, so the last one is the oldest and its id asks for the page
    // before it; with none loaded no cursor is sent.
    if (!_messages.isEmpty())
        beforeId = _messages.at(_messages.size() - 1).id();
    const auto finish = [this, session, load, groupId] {
        if (!_isCurrentLoad(session, load, groupId))
            return;
        _isLoadingMessages = false;
        _notify();
    };
    return settle(
        _chat.getGroupMessages(groupId, beforeId), this,
        [this, session, load, groupId, finish](const MessagePage& page) {
            if (_isCurrentLoad(session, load, groupId)) {
                // Older messages go after the oldest one already loaded.
                _messages.append(page.messages);
                _hasMoreMessages = page.hasMore;
            }
            finish();
        },
        [this, session, load, groupId, finish](std::exception_ptr error) {
            if (_isCurrentLoad(session, load, groupId))
                qCWarning(lcChat).noquote()
                    << "Load more group messages error: " + describeError(error);
            finish();
        });
}

// Reloads the first page and the details of the open group, merging them into what is shown rather
// than reopening it.
QFuture<void> GroupProvider::_refreshCurrentGroupChat() {
    if (!_activeGroupId)
        return finished();
    const quint64 session = _session;
    const quint64 load = _loadSeq;
    const qint64 groupId = *_activeGroupId;
    return settleBoth(
        _chat.getGroupMessages(groupId), _chat.getGroupInfo(groupId), this,
        [this, session, load, groupId](const std::optional<MessagePage>& page,
                                       const std::optional<Group>& details, std::exception_ptr) {
            // A failed refresh keeps what is shown; the next one will do.
            if (!page || !details || !_isCurrentLoad(session, load, groupId))
                return;
            // The fresh page is merged with the messages shown and with the outbox instead of
            // replacing the list.
            _messages.reset(conversation::mergeServerMessages(_messages.items(), page->messages,
                                                              _outbox, _clock));
            _hasMoreMessages = page->hasMore;
            _activeGroup = *details;
            _seedPresence(*details);
            _mergePendingGroup(groupId);
            _notify();
        });
}

// Refreshes only the open group's details; an answer for a group no longer open is dropped, and a
// failure changes nothing.
QFuture<void> GroupProvider::_loadGroupInfo(qint64 groupId) {
    const quint64 session = _session;
    const quint64 load = _loadSeq;
    return settle(
        _chat.getGroupInfo(groupId), this,
        [this, session, load, groupId](const Group& details) {
            if (!_isCurrentLoad(session, load, groupId))
                return;
            _activeGroup = details;
            _seedPresence(details);
            _notify();
        },
        [](std::exception_ptr) {
            // The details shown stay; the next event or open reloads them.
        });
}

void GroupProvider::_closeActiveGroup() {
    // A load of the closed group that is still running must not refill the
    // list, nor leave the spinner on.
    ++_loadSeq;
    _activeGroupId.reset();
    _messages.clear();
    // Cleared here because the bumped load number stops the running load from clearing it itself.
    _isLoadingMessages = false;
}

// --- membership ---

QFuture<Group> GroupProvider::createGroup(const QString& name, const QString& description,
                                          const QList<qint64>& memberIds, bool onlyAdminCanSend) {
    // The group list is not touched here; the returned future carries the service's result or
    // error.
    return _chat.createGroup(name, description, memberIds, onlyAdminCanSend);
}

QFuture<void> GroupProvider::leaveGroup() {
    if (!_activeGroupId)
        return finished();
    const quint64 session = _session;
    const qint64 groupId = *_activeGroupId;
    // On success the group leaves the list, unless the user has changed meanwhile.
    return chain<void>(_chat.leaveGroup(groupId), this, [this, session, groupId] {
        if (session != _session)
            return;
        // Every row with that id goes, duplicates included.
        _groups.removeIf([groupId](const Group& g) { return g.id == groupId; });
        // The user may have opened another group while the request ran.
        if (_activeGroupId == groupId)
            _closeActiveGroup();
        _notifyGroups();
    });
}

QFuture<void> GroupProvider::addMember(qint64 userId) {
    if (!_activeGroupId)
        return finished();
    // The group id is read now, so the reload targets the group the change was made in.
    return _thenReloadDetails(_chat.addGroupMember(*_activeGroupId, userId), *_activeGroupId);
}

QFuture<void> GroupProvider::removeMember(qint64 userId) {
    if (!_activeGroupId)
        return finished();
    return _thenReloadDetails(_chat.removeGroupMember(*_activeGroupId, userId), *_activeGroupId);
}

QFuture<void> GroupProvider::_thenReloadDetails(QFuture<void> change, qint64 groupId) {
    // The caller's future fails with the REST error, or finishes once the
    // reloaded details are in (or their reload gave up).
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> out = promise->future();
    settle(
        change, this,
        [this, promise, groupId] {
            // The caller's future finishes whatever the reload did, including a dropped or failed
            // reload.
            whenFinished(_loadGroupInfo(groupId), this,
                         [promise](const QFuture<void>&) { promise->finish(); });
        },
        [promise](std::exception_ptr error) {
            // A null error means the change was cancelled, so the caller's future is cancelled
            // rather than failed.
            if (error)
                promise->setException(error);
            else
                promise->future().cancel();
            promise->finish();
        });
    return out;
}

} // namespace selvarin
