/*
 * Holds the authenticated chat WebSocket sessions and runs each incoming JSON frame through the
 * handler named by its "action" field. Results fan out to every open socket of the users
 * concerned. _sessions maps a socket to its user and idle flag, _byUser maps a user to all their
 * sockets, and accept and onClosed update both together. Presence goes to the workspace when a
 * user's first socket opens, their last closes, or their combined idle state flips. openBatch
 * begins a transaction around frame handling, post holds outgoing text meanwhile, and flushBatch
 * commits and then sends.
 */
#include "socket_hub.h"

#include "account_store.h"
#include "call_store.h"
#include "clock.h"
#include "database.h"
#include "group_store.h"
#include "json_forms.h"
#include "message_store.h"
#include "service_context.h"
#include "token_service.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>
#include <QWebSocket>

namespace {
constexpr int kMaxContent = 10000;
constexpr int kMaxTempId = 100;
// Counted with QString::size, which means UTF-16 units, so one emoji may use two or more of the
// 32.
constexpr int kMaxEmoji = 32;
// Applied to every accepted socket through setMaxAllowedIncomingMessageSize, so the WebSocket
// layer itself rejects larger frames.
constexpr qsizetype kMaxFrame = 64 * 1024;
// A batch of frames is committed at the end of the event-loop pass that read them, or earlier
// once it is this large or this old, so that a long burst does not hold its first answers back.
constexpr int kMaxBatchFrames = 128;
constexpr qint64 kMaxBatchAgeMs = 5;
} // namespace

SocketHub::SocketHub(ServiceContext& ctx, QObject* parent) : QObject(parent), _ctx(ctx) {
    // onText looks actions up in this table. An action that is not listed yields a null member
    // pointer, which is answered with "Unknown action.".
    _handlers = {
        {"ping", &SocketHub::onPing},
        {"send_message", &SocketHub::onSendMessage},
        {"send_group_message", &SocketHub::onSendGroupMessage},
        {"typing", &SocketHub::onTyping},
        {"group_typing", &SocketHub::onGroupTyping},
        {"edit_message", &SocketHub::onEdit},
        {"edit_group_message", &SocketHub::onEditGroup},
        {"delete_message", &SocketHub::onDelete},
        {"delete_group_message", &SocketHub::onDeleteGroup},
        {"react_message", &SocketHub::onReact},
        {"react_group_message", &SocketHub::onReactGroup},
        {"opened_conversation", &SocketHub::onOpenedConversation},
        {"call_ring", &SocketHub::onCallRing},
        {"call_accept", &SocketHub::onCallAccept},
        {"call_reject", &SocketHub::onCallReject},
        {"call_end", &SocketHub::onCallEnd},
    };
    // A single-shot timer with a zero interval fires on a later pass of the event loop, after the
    // events already queued. That ends a batch at the close of the pass that opened it.
    _batchEnd.setSingleShot(true);
    _batchEnd.setInterval(0);
    connect(&_batchEnd, &QTimer::timeout, this, &SocketHub::flushBatch);
}

SocketHub::~SocketHub() {
    closeAll();
}

void SocketHub::accept(std::unique_ptr<QWebSocket> owned) {
    // Ownership moves to Qt's parent tree here. From now on the socket is freed through
    // deleteLater or together with the hub.
    QWebSocket* socket = owned.release();
    socket->setParent(this);
    const QUrl url = socket->requestUrl();
    const QString path = url.path();
    // Only "/ws/chat" and "/ws/chat/" are served. Deeper paths that the port listener routed here
    // are closed.
    if (path != QLatin1String("/ws/chat/") && path != QLatin1String("/ws/chat")) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unknown path"));
        socket->deleteLater();
        return;
    }
    const QString token =
        QUrlQuery(url).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    const auto claims = _ctx.tokens->verifyAccess(token);
    std::optional<AuthUser> user;
    if (claims)
        user = _ctx.accounts->authUser(claims->userId);
    // If no claims were found, user stays empty, so the first test already refuses. A token whose
    // workspace differs from the stored user's workspace is refused too.
    if (!user || user->workspaceId != claims->workspaceId) {
        qInfo() << "[ws] refused a socket without a valid access token";
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unauthorized"));
        socket->deleteLater();
        return;
    }
    // This must be read before the insert below, which always makes the user present.
    const bool firstSession = !_byUser.contains(user->id);
    // A new socket starts out not idle.
    _sessions.insert(socket, Session{*user, false});
    _byUser.insert(user->id, socket);
    socket->setMaxAllowedIncomingMessageSize(kMaxFrame);
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString& text) { onText(socket, text); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket]() { onClosed(socket); });
    qInfo() << "[ws] open user" << user->id << "sockets" << _sessions.size();
    // Only the user's first socket touches last_seen and announces presence. A second device
    // joining changes nothing for others.
    if (firstSession) {
        _ctx.accounts->touchLastSeen(user->id);
        broadcastPresence(user->id, user->workspaceId);
    }
    // Runs for every new socket, not only the first, so messages marked undelivered since the last
    // check are picked up.
    deliverPending(user->id);
}

void SocketHub::closeAll() {
    // A pending batch is committed and its answers sent before the sockets go away.
    flushBatch();
    const auto sockets = _sessions.keys();
    for (QWebSocket* s : sockets) {
        // Cutting the hub's connections first keeps onClosed from running for these sockets while
        // the tables are cleared, so shutdown sends no presence frames.
        s->disconnect(this);
        s->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("service stopping"));
        s->deleteLater();
    }
    _sessions.clear();
    _byUser.clear();
}

void SocketHub::onClosed(QWebSocket* socket) {
    const auto it = _sessions.find(socket);
    // Sockets that were never registered, or were already removed by closeAll, are ignored.
    if (it == _sessions.end())
        return;
    const AuthUser user = it->user;
    _sessions.erase(it);
    // Removes only this socket's entry. The user's other sockets stay registered.
    _byUser.remove(user.id, socket);
    socket->deleteLater();
    qInfo() << "[ws] closed user" << user.id << "sockets" << _sessions.size();
    // Only when the last socket is gone does the user become offline. broadcastPresence then
    // reports "offline" with the updated last_seen.
    if (!_byUser.contains(user.id)) {
        _ctx.accounts->touchLastSeen(user.id);
        broadcastPresence(user.id, user.workspaceId);
    }
}

bool SocketHub::isOnline(qint64 userId) const {
    return _byUser.contains(userId);
}

// A user with no sockets is not idle, only offline. For example, an idle phone plus an active
// desktop is not idle.
bool SocketHub::isIdle(qint64 userId) const {
    const auto sockets = _byUser.values(userId);
    if (sockets.isEmpty())
        return false;
    // Idle only when every open client of the user says so.
    for (QWebSocket* s : sockets) {
        if (!_sessions.value(s).idle)
            return false;
    }
    return true;
}

void SocketHub::openBatch() {
    // Calling it again while a batch is open does nothing. The first frame of a pass begins the
    // transaction and starts both the age clock and the end-of-pass timer.
    if (_batchOpen)
        return;
    _batchOpen = true;
    _batchFrames = 0;
    _batchAge.start();
    _ctx.db->begin();
    _batchEnd.start();
}

void SocketHub::flushBatch() {
    if (!_batchOpen)
        return;
    // The batch is marked closed and the outbox taken before committing. Later posts therefore
    // either go straight out or start a fresh batch, whatever the commit's result.
    _batchOpen = false;
    _batchEnd.stop();
    QList<Outgoing> outbox;
    outbox.swap(_outbox);
    // If the commit fails, the swapped-out outbox is dropped with this local list.
    if (!_ctx.db->commit()) {
        // Nothing of the batch is stored, so nothing of it may be confirmed: clients send
        // unconfirmed messages again under the same temp_id.
        qWarning() << "[ws] a batch of" << _batchFrames << "frames could not be committed";
        return;
    }
    for (const Outgoing& o : outbox) {
        if (o.socket)
            o.socket->sendTextMessage(o.text);
    }
}

void SocketHub::post(QWebSocket* socket, const QString& text) {
    // While a batch is open, text is held until the commit. Outside one, for example from accept,
    // it goes out at once.
    if (_batchOpen)
        _outbox.append(Outgoing{socket, text});
    else
        socket->sendTextMessage(text);
}

void SocketHub::sendFrame(QWebSocket* socket, const QJsonObject& frame) {
    post(socket, QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

void SocketHub::sendError(QWebSocket* socket, const QString& action, const QString& detail) {
    sendFrame(socket, QJsonObject{{"type", "error"}, {"action", action}, {"detail", detail}});
}

// The frame is serialised once and sent to each of the user's sockets except `except`. The return
// value is the number of sockets reached, 0 when the user is offline, and deliverDirect relies on
// it to decide "delivered".
int SocketHub::sendToUser(qint64 userId, const QJsonObject& frame, QWebSocket* except) {
    int n = 0;
    const QString text = QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact));
    for (QWebSocket* s : _byUser.values(userId)) {
        if (s == except)
            continue;
        post(s, text);
        ++n;
    }
    return n;
}

void SocketHub::sendToUsers(const QList<qint64>& userIds, const QJsonObject& frame) {
    // Each id is sent to separately, so an id listed twice gets the frame twice. partiesOf avoids
    // that for messages a user sent to themselves.
    for (qint64 id : userIds)
        sendToUser(id, frame);
}

void SocketHub::broadcastPresence(qint64 userId, qint64 workspaceId) {
    const auto user = _ctx.accounts->userById(userId);
    const bool online = isOnline(userId);
    const bool idle = isIdle(userId);
    // state follows from the two flags: online and idle gives "idle", online alone gives "online",
    // and anything else gives "offline".
    const QJsonObject frame{
        {"type", "presence"},
        {"user_id", userId},
        {"is_online", online},
        {"is_idle", idle},
        {"state", online ? (idle ? "idle" : "online") : "offline"},
        {"last_seen", user ? JsonForms::text(user->value("last_seen")) : QJsonValue()}};
    QSet<qint64> sent;
    // The frame reaches each other connected user of the same workspace once, whatever their
    // socket count. The user it describes does not receive it.
    for (auto it = _sessions.cbegin(); it != _sessions.cend(); ++it) {
        if (it->user.workspaceId != workspaceId || it->user.id == userId ||
            sent.contains(it->user.id))
            continue;
        sent.insert(it->user.id);
        sendToUser(it->user.id, frame);
    }
}

void SocketHub::deliverPending(qint64 userId) {
    // Messages that arrived while the user had no socket are delivered now.
    QHash<qint64, QJsonArray> bySender;
    // Only ids whose markDelivered succeeded are reported, grouped by sender. For example, three
    // messages from user 7 and one from user 9 give two frames: three ids to 7 and one id to 9.
    for (const auto& r : _ctx.messages->undeliveredTo(userId)) {
        const qint64 id = r.value("id").toLongLong();
        if (_ctx.messages->markDelivered(id))
            bySender[r.value("sender_id").toLongLong()].append(id);
    }
    for (auto it = bySender.cbegin(); it != bySender.cend(); ++it)
        sendToUser(it.key(), QJsonObject{{"type", "message_status_bulk"},
                                         {"message_ids", it.value()},
                                         {"status", "delivered"}});
}

void SocketHub::onText(QWebSocket* socket, const QString& text) {
    const auto it = _sessions.constFind(socket);
    if (it == _sessions.cend())
        return;
    // Text that is not a JSON object is answered with an error whose action is empty, since none
    // could be read.
    const auto doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject()) {
        sendError(socket, QString(), QStringLiteral("Frames must be JSON objects."));
        return;
    }
    const QJsonObject frame = doc.object();
    const QString action = frame.value("action").toString();
    const auto handler = _handlers.value(action);
    if (!handler) {
        sendError(socket, action, QStringLiteral("Unknown action."));
        return;
    }
    const Session session = *it; // handlers may change the session table
    // Frames read in one pass of the event loop share a transaction, and what they answer is
    // sent once it has committed: SQLite pays for one commit per batch instead of one per
    // frame, and no client hears of a message that is not stored yet.
    openBatch();
    (this->*handler)(socket, session, frame);
    // Frames are counted after handling. For example, 300 frames in one quick pass commit after
    // frames 128 and 256, and the end-of-pass timer commits the last 44.
    if (++_batchFrames >= kMaxBatchFrames || _batchAge.elapsed() >= kMaxBatchAgeMs)
        flushBatch();
}

void SocketHub::onPing(QWebSocket* socket, const Session& who, const QJsonObject& f) {
    QJsonObject pong{{"type", "pong"}};
    // ts is echoed back unchanged, whatever its type.
    if (f.contains("ts"))
        pong.insert("ts", f.value("ts"));
    sendFrame(socket, pong);
    // A ping without "idle" marks this socket active.
    const bool idle = f.value("idle").toBool(false);
    auto it = _sessions.find(socket);
    if (it == _sessions.end() || it->idle == idle)
        return;
    // Presence is broadcast only when the user's combined state flips. For example, with two
    // sockets, one already idle, the second going idle makes the user idle and broadcasts.
    const bool before = isIdle(who.user.id);
    it->idle = idle;
    if (isIdle(who.user.id) != before)
        broadcastPresence(who.user.id, who.user.workspaceId);
}

void SocketHub::deliverDirect(const Row& message, const QString& tempId, QWebSocket* confirmTo,
                              bool notifySenderSessions) {
    const qint64 id = message.value("id").toLongLong();
    const qint64 sender = message.value("sender_id").toLongLong();
    const qint64 receiver = message.value("receiver_id").toLongLong();
    // The sender's view of the message. The receiver's copy below differs only in having is_mine
    // set to false.
    const QJsonObject mine = _ctx.messages->wsForm(message, sender, true);
    QJsonObject sent{{"type", "message_sent"}, {"message", mine}};
    if (!tempId.isEmpty())
        sent.insert("temp_id", tempId);
    if (confirmTo)
        sendFrame(confirmTo, sent);
    // With notifySenderSessions, the sender's other sockets get the same confirmation. The
    // confirming socket is excluded, so it is not told twice.
    if (notifySenderSessions)
        sendToUser(sender, sent, confirmTo);
    // A message to oneself stops after the confirmation, with no new_message and no delivered
    // status.
    if (receiver == sender)
        return;
    QJsonObject theirs = mine;
    theirs.insert("is_mine", false);
    // "delivered" goes back to the sender only if at least one of the receiver's sockets got the
    // message and markDelivered succeeded.
    if (sendToUser(receiver, QJsonObject{{"type", "new_message"}, {"message", theirs}}) > 0 &&
        _ctx.messages->markDelivered(id))
        sendToUser(
            sender,
            QJsonObject{{"type", "message_status"}, {"message_id", id}, {"status", "delivered"}});
}

void SocketHub::deliverGroup(const Row& message, const QString& tempId, QWebSocket* confirmTo,
                             bool includeSender) {
    const qint64 sender = message.value("sender_id").toLongLong();
    const qint64 groupId = message.value("group_id").toLongLong();
    const QJsonObject mine = _ctx.messages->wsForm(message, sender, true);
    if (confirmTo) {
        QJsonObject sent{{"type", "group_message_sent"}, {"message", mine}};
        if (!tempId.isEmpty())
            sent.insert("temp_id", tempId);
        sendFrame(confirmTo, sent);
    }
    QJsonObject theirs = mine;
    theirs.insert("is_mine", false);
    // Every member gets the frame except the socket that was confirmed. The sender's own other
    // sockets get the is_mine version, unless includeSender is false, in which case the sender is
    // skipped entirely.
    for (qint64 member : _ctx.groups->memberIds(groupId)) {
        if (member == sender && !includeSender)
            continue;
        sendToUser(member,
                   QJsonObject{{"type", "new_group_message"},
                               {"message", member == sender ? mine : theirs}},
                   confirmTo);
    }
}

void SocketHub::announceRead(qint64 readerId, qint64 senderId, const QList<qint64>& ids) {
    // An empty list sends nothing, not even the conversation_read to the reader.
    if (ids.isEmpty())
        return;
    QJsonArray list;
    for (qint64 id : ids)
        list.append(id);
    sendToUser(
        senderId,
        QJsonObject{{"type", "message_status_bulk"}, {"message_ids", list}, {"status", "read"}});
    // The reader's other clients clear their unread badges too.
    sendToUser(readerId, QJsonObject{{"type", "conversation_read"}, {"other_user_id", senderId}});
}

void SocketHub::onSendMessage(QWebSocket* s, const Session& who, const QJsonObject& f) {
    const QString action = QStringLiteral("send_message");
    ApiReply err;
    const auto receiverId = Fields::integer(f, "receiver_id", &err);
    const auto content = Fields::string(f, "content", kMaxContent, &err);
    const auto tempId = Fields::string(f, "temp_id", kMaxTempId, &err, false);
    const auto replyTo = Fields::integer(f, "reply_to_id", &err, false);
    if (!receiverId || !content || !tempId || !replyTo)
        return sendError(s, action, err.json.object().value("detail").toString());
    if (!_ctx.accounts->isColleague(who.user.workspaceId, *receiverId))
        return sendError(s, action, QStringLiteral("Receiver not found."));
    // A reply_to_id of 0 counts as no reply and skips the check. A non-zero id must belong to the
    // conversation between these two users.
    if (*replyTo && !_ctx.messages->inDirectConversation(*replyTo, who.user.id, *receiverId))
        return sendError(s, action,
                         QStringLiteral("The message replied to is not in this conversation."));
    NewMessage m;
    m.workspaceId = who.user.workspaceId;
    m.senderId = who.user.id;
    m.receiverId = *receiverId;
    m.content = f.value("content").toString();
    m.tempId = *tempId;
    m.replyToId = *replyTo;
    if (const auto row = storeNew(s, who, action, m, QStringLiteral("receiver_id"),
                                  QStringLiteral("message_sent")))
        deliverDirect(*row, *tempId, s, false);
}

std::optional<Row> SocketHub::storeNew(QWebSocket* s, const Session& who, const QString& action,
                                       const NewMessage& m, const QString& targetKey,
                                       const QString& sentType) {
    bool created = false;
    // created tells a new row apart from one already stored under this sender's temp_id.
    const auto row = _ctx.messages->create(m, &created);
    if (!row) {
        sendError(s, action, QStringLiteral("The message could not be stored."));
        return std::nullopt;
    }
    if (created)
        return row;
    // A repeat after a lost confirmation: confirm the stored message again, nothing else.
    const qint64 target = targetKey == u"group_id" ? m.groupId : m.receiverId;
    if (row->value(targetKey).toLongLong() != target)
        sendError(s, action, QStringLiteral("temp_id already used for another message."));
    else
        sendFrame(s, QJsonObject{{"type", sentType},
                                 {"temp_id", m.tempId},
                                 {"message", _ctx.messages->wsForm(*row, who.user.id)}});
    // Returning nothing for a repeat keeps the caller from delivering the message a second time.
    return std::nullopt;
}

void SocketHub::onSendGroupMessage(QWebSocket* s, const Session& who, const QJsonObject& f) {
    const QString action = QStringLiteral("send_group_message");
    ApiReply err;
    const auto groupId = Fields::integer(f, "group_id", &err);
    const auto content = Fields::string(f, "content", kMaxContent, &err);
    const auto tempId = Fields::string(f, "temp_id", kMaxTempId, &err, false);
    const auto replyTo = Fields::integer(f, "reply_to_id", &err, false);
    if (!groupId || !content || !tempId || !replyTo)
        return sendError(s, action, err.json.object().value("detail").toString());
    const auto group = _ctx.groups->find(who.user.workspaceId, *groupId);
    // A missing group, a group in another workspace and a group the user is not in all get the
    // same answer.
    if (!group || !_ctx.groups->isMember(*groupId, who.user.id))
        return sendError(s, action, QStringLiteral("Group not found."));
    // Admin-only groups refuse non-admins before anything is stored.
    if (JsonForms::flag(group->value("only_admin_can_send")) &&
        !_ctx.groups->isAdmin(*groupId, who.user.id))
        return sendError(s, action, QStringLiteral("Only admins can send messages in this group."));
    if (*replyTo) {
        const auto r = _ctx.messages->find(*replyTo);
        // The message replied to must exist and belong to this group.
        if (!r || r->value("group_id").toLongLong() != *groupId)
            return sendError(s, action,
                             QStringLiteral("The message replied to is not in this group."));
    }
    NewMessage m;
    m.workspaceId = who.user.workspaceId;
    m.senderId = who.user.id;
    m.groupId = *groupId;
    m.content = f.value("content").toString();
    m.tempId = *tempId;
    m.replyToId = *replyTo;
    if (const auto row = storeNew(s, who, action, m, QStringLiteral("group_id"),
                                  QStringLiteral("group_message_sent")))
        deliverGroup(*row, *tempId, s);
}

void SocketHub::onTyping(QWebSocket* s, const Session& who, const QJsonObject& f) {
    ApiReply err;
    const auto receiverId = Fields::integer(f, "receiver_id", &err);
    if (!receiverId || !_ctx.accounts->isColleague(who.user.workspaceId, *receiverId))
        return sendError(s, QStringLiteral("typing"), QStringLiteral("Receiver not found."));
    // Typing to oneself is dropped silently, after the check that the receiver exists.
    if (*receiverId == who.user.id)
        return;
    sendToUser(*receiverId, QJsonObject{{"type", "typing"},
                                        {"sender_id", who.user.id},
                                        {"sender_name", who.user.fullName()},
                                        {"is_typing", f.value("is_typing").toBool(false)}});
}

void SocketHub::onGroupTyping(QWebSocket* s, const Session& who, const QJsonObject& f) {
    ApiReply err;
    const auto groupId = Fields::integer(f, "group_id", &err);
    if (!groupId || !_ctx.groups->find(who.user.workspaceId, *groupId) ||
        !_ctx.groups->isMember(*groupId, who.user.id))
        return sendError(s, QStringLiteral("group_typing"), QStringLiteral("Group not found."));
    const QJsonObject frame{{"type", "group_typing"},
                            {"group_id", *groupId},
                            {"sender_id", who.user.id},
                            {"sender_name", who.user.fullName()},
                            {"is_typing", f.value("is_typing").toBool(false)}};
    // Every member except the typist gets the frame, on all of their sockets.
    for (qint64 m : _ctx.groups->memberIds(*groupId)) {
        if (m != who.user.id)
            sendToUser(m, frame);
    }
}

std::optional<Row> SocketHub::directMessageFor(QWebSocket* s, const Session& who,
                                               const QJsonObject& f, const QString& action) {
    ApiReply err;
    const auto id = Fields::integer(f, "message_id", &err);
    if (!id) {
        sendError(s, action, err.json.object().value("detail").toString());
        return std::nullopt;
    }
    auto row = _ctx.messages->find(*id);
    // The message must exist, be a direct message (group_id null) and be visible to this user.
    // Every failure gives the same "Message not found.".
    if (!row || !row->value("group_id").isNull() || !_ctx.messages->visibleTo(*row, who.user.id)) {
        sendError(s, action, QStringLiteral("Message not found."));
        return std::nullopt;
    }
    return row;
}

std::optional<Row> SocketHub::groupMessageFor(QWebSocket* s, const Session& who,
                                              const QJsonObject& f, const QString& action) {
    ApiReply err;
    const auto id = Fields::integer(f, "message_id", &err);
    if (!id) {
        sendError(s, action, err.json.object().value("detail").toString());
        return std::nullopt;
    }
    auto row = _ctx.messages->find(*id);
    // Same as directMessageFor, except that the message must belong to a group and lie in the
    // user's workspace.
    if (!row || row->value("group_id").isNull() ||
        row->value("workspace_id").toLongLong() != who.user.workspaceId ||
        !_ctx.messages->visibleTo(*row, who.user.id)) {
        sendError(s, action, QStringLiteral("Message not found."));
        return std::nullopt;
    }
    return row;
}

static QList<qint64> partiesOf(const Row& m) {
    const qint64 a = m.value("sender_id").toLongLong();
    const qint64 b = m.value("receiver_id").toLongLong();
    // For a message to oneself, sender and receiver are the same id. Listing it once keeps their
    // sockets from getting each event twice.
    return a == b ? QList<qint64>{a} : QList<qint64>{a, b};
}

void SocketHub::onEdit(QWebSocket* s, const Session& who, const QJsonObject& f) {
    const QString action = QStringLiteral("edit_message");
    const auto m = directMessageFor(s, who, f, action);
    if (!m)
        return;
    ApiReply err;
    const auto content = Fields::string(f, "content", kMaxContent, &err);
    if (!content)
        return sendError(s, action, err.json.object().value("detail").toString());
    if (m->value("sender_id").toLongLong() != who.user.id)
        return sendError(s, action, QStringLiteral("Only the sender can edit a message."));
    const qint64 id = m->value("id").toLongLong();
    // edit answering false is reported as a deleted message.
    if (!_ctx.messages->edit(id, f.value("content").toString()))
        return sendError(s, action, QStringLiteral("A deleted message cannot be edited."));
    // Both parties get the edit on all their sockets, the editor's included.
    sendToUsers(partiesOf(*m), QJsonObject{{"type", "message_edited"},
                                           {"message_id", id},
                                           {"content", f.value("content").toString()},
                                           {"is_edited", true}});
}

void SocketHub::onEditGroup(QWebSocket* s, const Session& who, const QJsonObject& f) {
    const QString action = QStringLiteral("edit_group_message");
    const auto m = groupMessageFor(s, who, f, action);
    if (!m)
        return;
    ApiReply err;
    const auto content = Fields::string(f, "content", kMaxContent, &err);
    if (!content)
        return sendError(s, action, err.json.object().value("detail").toString());
    if (m->value("sender_id").toLongLong() != who.user.id)
        return sendError(s, action, QStringLiteral("Only the sender can edit a message."));
    const qint64 id = m->value("id").toLongLong();
    if (!_ctx.messages->edit(id, f.value("content").toString()))
        return sendError(s, action, QStringLiteral("A deleted message cannot be edited."));
    const qint64 groupId = m->value("group_id").toLongLong();
    sendToUsers(_ctx.groups->memberIds(groupId),
                QJsonObject{{"type", "group_message_edited"},
                            {"message_id", id},
                            {"group_id", groupId},
                            {"content", f.value("content").toString()},
                            {"is_edited", true}});
}

void SocketHub::onDelete(QWebSocket* s, const Session& who, const QJsonObject& f) {
    const QString action = QStringLiteral("delete_message");
    const auto m = directMessageFor(s, who, f, action);
    if (!m)
        return;
    const qint64 id = m->value("id").toLongLong();
    // An absent mode means "everyone".
    const QString mode = f.value("mode").toString(QStringLiteral("everyone"));
    // Hiding needs no sender check: anyone who can see the message may hide it for themselves.
    // Only their own sockets are told.
    if (mode == QLatin1String("me")) {
        _ctx.messages->hideFor(id, who.user.id);
        sendToUser(who.user.id, QJsonObject{{"type", "message_deleted_me"}, {"message_id", id}});
        return;
    }
    if (mode != QLatin1String("everyone"))
        return sendError(s, action, QStringLiteral("mode must be \"everyone\" or \"me\"."));
    if (m->value("sender_id").toLongLong() != who.user.id)
        return sendError(s, action,
                         QStringLiteral("Only the sender can delete a message for everyone."));
    // Both parties are told, on all their sockets.
    _ctx.messages->deleteForEveryone(id);
    sendToUsers(partiesOf(*m),
                QJsonObject{{"type", "message_deleted_everyone"}, {"message_id", id}});
}

void SocketHub::onDeleteGroup(QWebSocket* s, const Session& who, const QJsonObject& f) {
    const QString action = QStringLiteral("delete_group_message");
    const auto m = groupMessageFor(s, who, f, action);
    if (!m)
        return;
    // Group messages have no "me" mode here, and only the sender may delete them.
    if (m->value("sender_id").toLongLong() != who.user.id)
        return sendError(s, action, QStringLiteral("Only the sender can delete a message."));
    const qint64 id = m->value("id").toLongLong();
    const qint64 groupId = m->value("group_id").toLongLong();
    _ctx.messages->deleteForEveryone(id);
    sendToUsers(
        _ctx.groups->memberIds(groupId),
        QJsonObject{{"type", "group_message_deleted"}, {"message_id", id}, {"group_id", groupId}});
}

static std::optional<QString> emojiOf(const QJsonObject& f) {
    const auto v = f.value("emoji");
    if (!v.isString())
        return std::nullopt;
    // The text is trimmed first, so " 👍 " is stored as "👍", which is 2 UTF-16 units.
    const QString e = v.toString().trimmed();
    if (e.isEmpty() || e.size() > kMaxEmoji)
        return std::nullopt;
    return e;
}

void SocketHub::onReact(QWebSocket* s, const Session& who, const QJsonObject& f) {
    const QString action = QStringLiteral("react_message");
    const auto m = directMessageFor(s, who, f, action);
    if (!m)
        return;
    const auto emoji = emojiOf(f);
    if (!emoji)
        return sendError(s, action, QStringLiteral("emoji must be a short non-empty text."));
    if (JsonForms::flag(m->value("deleted_for_everyone")))
        return sendError(s, action, QStringLiteral("A deleted message cannot take reactions."));
    const qint64 id = m->value("id").toLongLong();
    // The same call adds a reaction that is absent or removes one that is present. The full
    // reactions list is sent afterwards, so clients replace theirs rather than patch it.
    _ctx.messages->toggleReaction(id, who.user.id, *emoji);
    sendToUsers(partiesOf(*m), QJsonObject{{"type", "message_reaction"},
                                           {"message_id", id},
                                           {"reactions", _ctx.messages->reactions(id)}});
}

void SocketHub::onReactGroup(QWebSocket* s, const Session& who, const QJsonObject& f) {
    const QString action = QStringLiteral("react_group_message");
    const auto m = groupMessageFor(s, who, f, action);
    if (!m)
        return;
    const auto emoji = emojiOf(f);
    if (!emoji)
        return sendError(s, action, QStringLiteral("emoji must be a short non-empty text."));
    if (JsonForms::flag(m->value("deleted_for_everyone")))
        return sendError(s, action, QStringLiteral("A deleted message cannot take reactions."));
    const qint64 id = m->value("id").toLongLong();
    const qint64 groupId = m->value("group_id").toLongLong();
    // The toggle comes first, so the reactions list sent next already includes it.
    _ctx.messages->toggleReaction(id, who.user.id, *emoji);
    sendToUsers(_ctx.groups->memberIds(groupId),
                QJsonObject{{"type", "group_message_reaction"},
                            {"message_id", id},
                            {"group_id", groupId},
                            {"reactions", _ctx.messages->reactions(id)}});
}

void SocketHub::onOpenedConversation(QWebSocket* s, const Session& who, const QJsonObject& f) {
    ApiReply err;
    const auto other = Fields::integer(f, "other_user_id", &err);
    if (!other || !_ctx.accounts->isColleague(who.user.workspaceId, *other))
        return sendError(s, QStringLiteral("opened_conversation"),
                         QStringLiteral("User not found."));
    // markRead returns the ids it changed. announceRead does nothing when there are none, so
    // reopening a read conversation sends no frames.
    announceRead(who.user.id, *other, _ctx.messages->markRead(who.user.id, *other));
}

void SocketHub::onCallRing(QWebSocket* s, const Session& who, const QJsonObject& f) {
    const QString action = QStringLiteral("call_ring");
    // The call must already exist: ringing only signals it. A missing call_id reads as 0.
    const auto call = _ctx.calls->find(f.value("call_id").toInteger());
    // Only the caller may ring. The callee in the frame must match the stored one, and the call
    // must still be ringing.
    if (!call || call->value("caller_id").toLongLong() != who.user.id ||
        call->value("callee_id").toLongLong() != f.value("callee_id").toInteger() ||
        call->value("status").toString() != QLatin1String("ringing"))
        return sendError(s, action, QStringLiteral("Call not found."));
    sendToUser(call->value("callee_id").toLongLong(),
               QJsonObject{{"type", "incoming_call"},
                           {"call_id", call->value("id").toLongLong()},
                           {"room_name", call->value("room_name").toString()},
                           {"caller_id", who.user.id},
                           {"caller_name", who.user.fullName()},
                           {"caller_avatar", who.user.avatarUrl.isEmpty()
                                                 ? QJsonValue()
                                                 : QJsonValue(who.user.avatarUrl)}});
}

void SocketHub::onCallAccept(QWebSocket* s, const Session& who, const QJsonObject& f) {
    const auto call = _ctx.calls->find(f.value("call_id").toInteger());
    // answer must succeed too, so a call that cannot be answered is reported as not found.
    if (!call || call->value("callee_id").toLongLong() != who.user.id ||
        !_ctx.calls->answer(call->value("id").toLongLong()))
        return sendError(s, QStringLiteral("call_accept"), QStringLiteral("Call not found."));
    sendToUser(call->value("caller_id").toLongLong(),
               QJsonObject{{"type", "call_accepted"},
                           {"call_id", call->value("id").toLongLong()},
                           {"room_name", call->value("room_name").toString()},
                           {"callee_id", who.user.id}});
    // The callee's other clients stop ringing.
    sendToUser(who.user.id,
               QJsonObject{{"type", "call_ended"}, {"call_id", call->value("id").toLongLong()}}, s);
}

void SocketHub::onCallReject(QWebSocket* s, const Session& who, const QJsonObject& f) {
    const auto call = _ctx.calls->find(f.value("call_id").toInteger());
    // Only the callee may reject. The call is ended and the caller is told.
    if (!call || call->value("callee_id").toLongLong() != who.user.id)
        return sendError(s, QStringLiteral("call_reject"), QStringLiteral("Call not found."));
    _ctx.calls->end(call->value("id").toLongLong(), true);
    sendToUser(call->value("caller_id").toLongLong(),
               QJsonObject{{"type", "call_rejected"}, {"call_id", call->value("id").toLongLong()}});
}

void SocketHub::onCallEnd(QWebSocket* s, const Session& who, const QJsonObject& f) {
    const auto call = _ctx.calls->find(f.value("call_id").toInteger());
    if (!call)
        return sendError(s, QStringLiteral("call_end"), QStringLiteral("Call not found."));
    const qint64 caller = call->value("caller_id").toLongLong();
    const qint64 callee = call->value("callee_id").toLongLong();
    // Either party may end the call. Anyone else is told it was not found.
    if (who.user.id != caller && who.user.id != callee)
        return sendError(s, QStringLiteral("call_end"), QStringLiteral("Call not found."));
    _ctx.calls->end(call->value("id").toLongLong(), false);
    // Only the other party is sent call_ended.
    const qint64 other = who.user.id == caller ? callee : caller;
    sendToUser(other,
               QJsonObject{{"type", "call_ended"}, {"call_id", call->value("id").toLongLong()}});
}
