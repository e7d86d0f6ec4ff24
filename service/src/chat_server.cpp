/*
 * Wires the whole service together and runs each HTTP request through routing, authentication and
 * a database transaction. open builds the data folder, the database, the keys and the stores in
 * dependency order, publishes them through the shared ServiceContext, and then registers every
 * API's routes. start adds the port listener, optional TLS and the hand-off of upgraded sockets to
 * the hub. handleRequest gets a reply from dispatch, writes it with respond and logs one line.
 * open does its work only once, and start cannot listen unless open has succeeded.
 */
#include "chat_server.h"

#include "account_store.h"
#include "api_routes.h"
#include "call_store.h"
#include "clock.h"
#include "database.h"
#include "group_store.h"
#include "mail_sink.h"
#include "media_store.h"
#include "message_store.h"
#include "password_hasher.h"
#include "port_listener.h"
#include "rate_limiter.h"
#include "socket_hub.h"
#include "token_service.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <sodium.h>

// Only the configuration is stored here; nothing is opened until open or start runs.
ChatServer::ChatServer(ServiceConfig config, QObject* parent) : QAbstractHttpServer(parent) {
    _ctx.config = std::move(config);
}

ChatServer::~ChatServer() {
    // Sockets and the listener are closed while the owned stores they use still exist.
    stop();
}

// Reads the secret file when it exists. Otherwise it creates the file with 32 random bytes written
// as 64 hex characters. On failure it fills error and returns an empty array, which open treats as
// failure.
static QByteArray loadOrCreateSecret(const QString& path, QString* error) {
    QFile f(path);
    if (f.exists()) {
        if (!f.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1").arg(path);
            return {};
        }
        // Trimming removes surrounding whitespace such as a trailing newline.
        return f.readAll().trimmed();
    }
    QByteArray raw(32, Qt::Uninitialized);
    // This relies on libsodium having been initialised in open before this runs.
    randombytes_buf(raw.data(), size_t(raw.size()));
    const QByteArray secret = raw.toHex();
    // NewOnly makes the open fail if the file already exists, so an existing secret is never
    // overwritten. Permissions are limited to the owner.
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        *error = QStringLiteral("cannot create %1").arg(path);
        return {};
    }
    f.write(secret);
    return secret;
}

bool ChatServer::open(QString* error) {
    // A repeated call does nothing, so start can call open after a subcommand has already done so.
    if (_opened)
        return true;
    if (!PasswordHasher::initialise()) {
        *error = QStringLiteral("libsodium could not be initialised");
        return false;
    }
    const QString dataDir = _ctx.config.dataDir;
    // mkpath also succeeds when the folder already exists.
    if (dataDir.isEmpty() || !QDir().mkpath(dataDir)) {
        *error = QStringLiteral("the data folder cannot be created");
        return false;
    }
    // Restricts the data folder to its owner.
    QFile::setPermissions(dataDir,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QDir dir(dataDir);
    // Order matters: each object is created before the services that take it by reference.
    _clock = std::make_unique<Clock>();
    _db = std::make_unique<Database>(dir.filePath(QStringLiteral("selvarin.db")));
    if (!_db->open(error))
        return false;
    _tokens = std::make_unique<TokenService>(
        *_db, *_clock, dir.filePath(QStringLiteral("signing.key")), _ctx.config.accessTtlSecs);
    if (!_tokens->loadOrCreateKey(error))
        return false;
    _ctx.mediaRoomSecret =
        loadOrCreateSecret(dir.filePath(QStringLiteral("media-room.secret")), error);
    // An empty secret means failure, and loadOrCreateSecret has already filled error.
    if (_ctx.mediaRoomSecret.isEmpty())
        return false;
    _mail = std::make_unique<MailSink>(dir.filePath(QStringLiteral("mail")));
    _accounts = std::make_unique<AccountStore>(*_db, *_clock);
    _messages = std::make_unique<MessageStore>(*_db, *_clock);
    _groups = std::make_unique<GroupStore>(*_db, *_clock, *_messages);
    _media = std::make_unique<MediaStore>(*_db, *_clock, dir.filePath(QStringLiteral("media")));
    _calls = std::make_unique<CallStore>(*_db, *_clock, _ctx.config.mediaRoomUrl,
                                         _ctx.config.mediaRoomApiKey, _ctx.mediaRoomSecret);
    _byEmail = std::make_unique<RateLimiter>(*_clock, _ctx.config.authAttemptsPerEmail,
                                             _ctx.config.authWindowSecs);
    _byAddress = std::make_unique<RateLimiter>(*_clock, _ctx.config.authAttemptsPerAddress,
                                               _ctx.config.authWindowSecs);
    // The context holds raw pointers while the unique_ptr members keep ownership, so the context
    // is valid only while this server lives.
    _ctx.clock = _clock.get();
    _ctx.db = _db.get();
    _ctx.tokens = _tokens.get();
    _ctx.mail = _mail.get();
    _ctx.accounts = _accounts.get();
    _ctx.messages = _messages.get();
    _ctx.groups = _groups.get();
    _ctx.media = _media.get();
    _ctx.calls = _calls.get();
    _ctx.attemptsByEmail = _byEmail.get();
    _ctx.attemptsByAddress = _byAddress.get();
    // The hub is created after the context is filled because it takes the context. The stores then
    // receive the hub as their presence target.
    _hub = std::make_unique<SocketHub>(_ctx);
    _ctx.hub = _hub.get();
    _accounts->setPresence(_hub.get());
    _messages->setPresence(_hub.get());
    _groups->setPresence(_hub.get());

    // Routes capture the context, so they are registered last, once every pointer in it is set.
    AuthApi::registerRoutes(_router, _ctx);
    UserApi::registerRoutes(_router, _ctx);
    ConversationApi::registerRoutes(_router, _ctx);
    GroupApi::registerRoutes(_router, _ctx);
    CallApi::registerRoutes(_router, _ctx);
    MiscApi::registerRoutes(_router, _ctx);
    _opened = true;
    return true;
}

bool ChatServer::start(QString* error) {
    if (!open(error))
        return false;
    _listener = std::make_unique<PortListener>();
    // The listener enforces the upload limit, and dispatch checks the same limit again.
    _listener->setBodyLimit(_ctx.config.uploadLimitBytes);
    // TLS is set up when either file is configured; naming only one makes opening the other fail,
    // and start then returns the read error.
    if (!_ctx.config.tlsCertFile.isEmpty() || !_ctx.config.tlsKeyFile.isEmpty()) {
        QFile certFile(_ctx.config.tlsCertFile);
        QFile keyFile(_ctx.config.tlsKeyFile);
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("the TLS certificate or key cannot be read");
            return false;
        }
        const QSslCertificate cert(&certFile, QSsl::Pem);
        // The key is tried as RSA first and, if that fails, as EC.
        QSslKey key(&keyFile, QSsl::Rsa, QSsl::Pem);
        if (key.isNull()) {
            // Rewinding is needed because the first attempt has already read the file.
            keyFile.seek(0);
            key = QSslKey(&keyFile, QSsl::Ec, QSsl::Pem);
        }
        if (cert.isNull() || key.isNull()) {
            *error = QStringLiteral("the TLS certificate or key is not valid PEM");
            return false;
        }
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(cert);
        tls.setPrivateKey(key);
        _listener->setTls(tls);
    }
    // _port keeps the port that listen returns, which port() reports; 0 is treated as failure.
    _port = _listener->listen(_ctx.config.host, _ctx.config.port);
    if (_port == 0) {
        *error = QStringLiteral("cannot listen on %1:%2")
                     .arg(_ctx.config.host.toString())
                     .arg(_ctx.config.port);
        return false;
    }
    // Plain HTTP traffic from the listener is handled by this server.
    bind(_listener->httpSide());
    connect(_listener.get(), &PortListener::webSocketOpened, this,
            [this](QWebSocket* socket) { _hub->accept(std::unique_ptr<QWebSocket>(socket)); });
    return true;
}

void ChatServer::stop() {
    if (_hub)
        _hub->closeAll();
    if (_listener)
        _listener->close();
}

static QString methodName(QHttpServerRequest::Method m) {
    switch (m) {
    case QHttpServerRequest::Method::Get:
        return QStringLiteral("GET");
    case QHttpServerRequest::Method::Head:
        return QStringLiteral("HEAD");
    case QHttpServerRequest::Method::Post:
        return QStringLiteral("POST");
    case QHttpServerRequest::Method::Put:
        return QStringLiteral("PUT");
    case QHttpServerRequest::Method::Patch:
        return QStringLiteral("PATCH");
    case QHttpServerRequest::Method::Delete:
        return QStringLiteral("DELETE");
    default:
        // Any other method becomes OTHER.
        return QStringLiteral("OTHER");
    }
}

// Always returns true, so every request counts as handled, including the 404, 405 and 413 replies
// that dispatch builds.
bool ChatServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    const ApiReply reply = dispatch(request, socket);
    respond(request, socket, reply);
    // The path only: queries may carry values that do not belong in a log.
    qInfo().noquote() << "[http]" << methodName(request.method()) << request.url().path()
                      << reply.status;
    return true;
}

void ChatServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    // Answers a JSON 404 for requests the base class hands over as unhandled.
    respond(request, socket, ApiReply::error(404, QStringLiteral("Not found.")));
}

ApiReply ChatServer::dispatch(const QHttpServerRequest& request, QTcpSocket* socket) {
    // Bodies over the limit are refused before routing. Example: with uploadLimitBytes of 1000, a
    // 1001-byte body gets 413 whatever its path.
    if (request.body().size() > _ctx.config.uploadLimitBytes)
        return ApiReply::error(413, QStringLiteral("The request body is larger than allowed."));
    QString method = methodName(request.method());
    const QString path = request.url().path();
    // HEAD is matched as GET so every GET route also answers HEAD; method still holds HEAD for the
    // request.
    const auto match =
        _router.match(method == QLatin1String("HEAD") ? QStringLiteral("GET") : method, path);
    // pathKnown separates a path that exists under another method (405) from an unknown path
    // (404).
    if (!match.route)
        return match.pathKnown ? ApiReply::error(405, QStringLiteral("Method not allowed."))
                               : ApiReply::error(404, QStringLiteral("Not found."));
    ApiRequest req{request, method, path, match.args, socket->peerAddress(), {}};
    // Only SignedIn routes check the Bearer token; other routes run with an empty user.
    if (match.route->access == HttpRouter::Access::SignedIn) {
        const QByteArray auth = req.header("Authorization");
        std::optional<AuthUser> user;
        if (auth.startsWith("Bearer ")) {
            if (const auto claims =
                    _tokens->verifyAccess(QString::fromLatin1(auth.mid(7).trimmed()))) {
                user = _accounts->authUser(claims->userId);
                // The token is rejected when authUser returns no user for its id, or when the
                // account's workspace differs from the one in the token.
                if (user && user->workspaceId != claims->workspaceId)
                    user.reset();
            }
        }
        if (!user)
            return ApiReply::error(401,
                                   QStringLiteral("Authentication credentials were not provided "
                                                  "or are no longer valid."));
        req.user = *user;
    }
    // One transaction per request: its writes land together (and cost one commit). Refusals
    // commit too, so counted code attempts are never rolled back. Socket frames still waiting
    // for their commit get it first, so that this request's commit is really its own.
    _hub->flushBatch();
    _db->begin();
    ApiReply reply = match.route->handler(req);
    _db->commit();
    return reply;
}

void ChatServer::respond(const QHttpServerRequest& request, QTcpSocket* socket,
                         const ApiReply& reply) {
    auto responder = makeResponder(request, socket);
    const auto status = static_cast<QHttpServerResponder::StatusCode>(reply.status);
    // There are three reply shapes: a file on disk, raw bytes with their own type, or JSON.
    if (reply.isRaw && !reply.filePath.isEmpty()) {
        QFile f(reply.filePath);
        // A file missing from disk gives a JSON 404 instead of the reply's status.
        if (!f.open(QIODevice::ReadOnly)) {
            responder.write(QJsonDocument(QJsonObject{{"detail", "Not found."}}),
                            QHttpServerResponder::StatusCode::NotFound);
            return;
        }
        // Uploads are served from the API's own origin: only pictures and videos are shown
        // inline, everything else is a download, and browsers must not guess another type.
        const bool inlineType =
            reply.mimeType.startsWith("image/") || reply.mimeType.startsWith("video/");
        // SVG is kept from inline display even though it is an image type, so it is sent as an
        // attachment.
        const bool svg = reply.mimeType.startsWith("image/svg");
        if (inlineType && !svg)
            responder.write(
                f.readAll(),
                {{"Content-Type", reply.mimeType}, {"X-Content-Type-Options", "nosniff"}}, status);
        else
            responder.write(f.readAll(),
                            {{"Content-Type", "application/octet-stream"},
                             {"X-Content-Type-Options", "nosniff"},
                             {"Content-Disposition", "attachment"}},
                            status);
        return;
    }
    if (reply.isRaw) {
        // Raw bytes are sent with the reply's own MIME type.
        responder.write(reply.raw, reply.mimeType, status);
        return;
    }
    // Every other reply is sent as compact JSON.
    responder.write(reply.json.toJson(QJsonDocument::Compact), "application/json", status);
}
