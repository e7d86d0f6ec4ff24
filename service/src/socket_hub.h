#pragma once

#include "database.h"
#include "http_router.h"
#include "presence_view.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>

class QWebSocket;
struct ServiceContext;

// The live side of the service: one entry per open /ws/chat/ socket, the frames clients send,
// and the events pushed to them. REST handlers push through it too.
struct NewMessage;

class SocketHub : public QObject, public PresenceView {
    Q_OBJECT
public:
    explicit SocketHub(ServiceContext& ctx, QObject* parent = nullptr);
    ~SocketHub() override;

    void accept(std::unique_ptr<QWebSocket> socket);
    void closeAll();
    int connectionCount() const { return int(_sessions.size()); }

    bool isOnline(qint64 userId) const override;
    bool isIdle(qint64 userId) const;

    // Answers how many sockets received the frame.
    int sendToUser(qint64 userId, const QJsonObject& frame, QWebSocket* except = nullptr);
    void sendToUsers(const QList<qint64>& userIds, const QJsonObject& frame);

    // A direct message stored just now: "new_message" to the receiver, a delivery receipt to
    // the sender when a receiver socket got it, and "message_sent" to `confirmTo` when given.
    void deliverDirect(const Row& message, const QString& tempId, QWebSocket* confirmTo,
                       bool notifySenderSessions);
    // A group message stored just now, to every member's sockets.
    void deliverGroup(const Row& message, const QString& tempId, QWebSocket* confirmTo,
                      bool includeSender = true);
    void announceRead(qint64 readerId, qint64 senderId, const QList<qint64>& ids);

    // Commits the frames handled so far and only then sends what they answered. Anything else
    // that writes to the database and answers on its own (a REST request) calls this first, so
    // that its commit is not folded into a batch that is still open.
    void flushBatch();

private:
    struct Session {
        AuthUser user;
        bool idle = false;
    };
    using Handler = void (SocketHub::*)(QWebSocket*, const Session&, const QJsonObject&);

    void onText(QWebSocket* socket, const QString& text);
    void onClosed(QWebSocket* socket);
    void openBatch();
    // Every frame leaves through here: held while a batch is open, written at once otherwise.
    void post(QWebSocket* socket, const QString& text);
    void sendFrame(QWebSocket* socket, const QJsonObject& frame);
    void sendError(QWebSocket* socket, const QString& action, const QString& detail);
    // Stores a new message; a repeated temp_id is confirmed again (with
    // `sentType`) instead. Gives the row only when it was newly stored.
    std::optional<Row> storeNew(QWebSocket* s, const Session& who, const QString& action,
                                const NewMessage& m, const QString& targetKey,
                                const QString& sentType);
    void broadcastPresence(qint64 userId, qint64 workspaceId);
    void deliverPending(qint64 userId);

    void onPing(QWebSocket*, const Session&, const QJsonObject&);
    void onSendMessage(QWebSocket*, const Session&, const QJsonObject&);
    void onSendGroupMessage(QWebSocket*, const Session&, const QJsonObject&);
    void onTyping(QWebSocket*, const Session&, const QJsonObject&);
    void onGroupTyping(QWebSocket*, const Session&, const QJsonObject&);
    void onEdit(QWebSocket*, const Session&, const QJsonObject&);
    void onEditGroup(QWebSocket*, const Session&, const QJsonObject&);
    void onDelete(QWebSocket*, const Session&, const QJsonObject&);
    void onDeleteGroup(QWebSocket*, const Session&, const QJsonObject&);
    void onReact(QWebSocket*, const Session&, const QJsonObject&);
    void onReactGroup(QWebSocket*, const Session&, const QJsonObject&);
    void onOpenedConversation(QWebSocket*, const Session&, const QJsonObject&);
    void onCallRing(QWebSocket*, const Session&, const QJsonObject&);
    void onCallAccept(QWebSocket*, const Session&, const QJsonObject&);
    void onCallReject(QWebSocket*, const Session&, const QJsonObject&);
    void onCallEnd(QWebSocket*, const Session&, const QJsonObject&);

    // Loads a message the session may act on; sends the error frame and answers nothing
    // otherwise.
    std::optional<Row> directMessageFor(QWebSocket* s, const Session& who, const QJsonObject& f,
                                        const QString& action);
    std::optional<Row> groupMessageFor(QWebSocket* s, const Session& who, const QJsonObject& f,
                                       const QString& action);

    ServiceContext& _ctx;
    QHash<QWebSocket*, Session> _sessions;
    QMultiHash<qint64, QWebSocket*> _byUser;
    QHash<QString, Handler> _handlers;

    struct Outgoing {
        QPointer<QWebSocket> socket;
        QString text;
    };
    bool _batchOpen = false;
    int _batchFrames = 0;
    QElapsedTimer _batchAge;
    QTimer _batchEnd;
    QList<Outgoing> _outbox;
};
