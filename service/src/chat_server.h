#pragma once

#include "http_router.h"
#include "service_config.h"
#include "service_context.h"

#include <QAbstractHttpServer>
#include <memory>

class AccountStore;
class CallStore;
class Clock;
class Database;
class GroupStore;
class MailSink;
class PortListener;
class MediaStore;
class MessageStore;
class RateLimiter;
class SocketHub;
class TokenService;

// The whole service on one port: REST under /api/v1/, media under /media/, and the chat
// socket at /ws/chat/ (the HTTP server hands upgraded connections to the socket hub).
class ChatServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    explicit ChatServer(ServiceConfig config, QObject* parent = nullptr);
    ~ChatServer() override;

    // Opens the data folder and the database without listening; enough for the admin
    // subcommands and the demo seed.
    bool open(QString* error);
    // Opens (when needed) and starts listening; the port is the one actually bound.
    bool start(QString* error);
    quint16 port() const { return _port; }
    void stop();

    ServiceContext& context() { return _ctx; }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    ApiReply dispatch(const QHttpServerRequest& request, QTcpSocket* socket);
    void respond(const QHttpServerRequest& request, QTcpSocket* socket, const ApiReply& reply);

    ServiceContext _ctx;
    std::unique_ptr<Clock> _clock;
    std::unique_ptr<Database> _db;
    std::unique_ptr<TokenService> _tokens;
    std::unique_ptr<MailSink> _mail;
    std::unique_ptr<AccountStore> _accounts;
    std::unique_ptr<MessageStore> _messages;
    std::unique_ptr<GroupStore> _groups;
    std::unique_ptr<MediaStore> _media;
    std::unique_ptr<CallStore> _calls;
    std::unique_ptr<SocketHub> _hub;
    std::unique_ptr<PortListener> _listener;
    std::unique_ptr<RateLimiter> _byEmail;
    std::unique_ptr<RateLimiter> _byAddress;
    HttpRouter _router;
    quint16 _port = 0;
    bool _opened = false;
};
