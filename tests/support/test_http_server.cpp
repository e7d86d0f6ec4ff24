/*
 * Implements the scripted HTTP/1.1 server: each accepted socket gets a byte buffer, process parses
 * one complete request from it, records it and asks the route's handler or a built-in 404 for a
 * reply, which answer writes or turns into a connection fault. A per-socket busy flag stops
 * process while a reply is delayed or hung or the path is stalled, and answer calls process again
 * so several requests on one kept-alive connection are served in order.
 */
#include "support/test_http_server.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

namespace selvarin::test {

namespace {

// Routes are keyed by upper-cased method and path, e.g. "post" and "/v1/x" give "POST /v1/x".
QString routeKey(const QByteArray& method, const QString& path) {
    return QString::fromLatin1(method.toUpper()) + u' ' + path;
}

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

} // namespace

// A body that is not a JSON object yields an empty object.
QJsonObject HttpRequestRecord::json() const {
    return QJsonDocument::fromJson(body).object();
}

HttpReply HttpReply::json(int status, const QJsonObject& body) {
    return raw(status, QJsonDocument(body).toJson(QJsonDocument::Compact), "application/json");
}

HttpReply HttpReply::raw(int status, const QByteArray& body, const QByteArray& contentType) {
    HttpReply reply;
    reply.status = status;
    reply.body = body;
    reply.headers.append({"Content-Type", contentType});
    return reply;
}

HttpReply HttpReply::broken(Fault fault) {
    HttpReply reply;
    reply.fault = fault;
    return reply;
}

TestHttpServer::TestHttpServer(QObject* parent) : QObject(parent), _server(new QTcpServer(this)) {
    connect(_server, &QTcpServer::newConnection, this, &TestHttpServer::onNewConnection);
}

TestHttpServer::~TestHttpServer() = default;

bool TestHttpServer::listen() {
    return _server->listen(QHostAddress::LocalHost, 0);
}

quint16 TestHttpServer::port() const {
    return _server->serverPort();
}

QString TestHttpServer::origin() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void TestHttpServer::on(const QByteArray& method, const QString& path, Handler handler) {
    _handlers.insert(routeKey(method, path), std::move(handler));
}

// The queue is shared by all copies of the handler; each call but those on the last reply removes
// its reply, so replies A, B give A, then B every time after.
void TestHttpServer::script(const QByteArray& method, const QString& path,
                            QList<HttpReply> replies) {
    auto queue = std::make_shared<QList<HttpReply>>(std::move(replies));
    on(method, path, [queue](const HttpRequestRecord&) {
        if (queue->size() > 1)
            return queue->takeFirst();
        return queue->first();
    });
}

int TestHttpServer::count(const QByteArray& method, const QString& path) const {
    int n = 0;
    for (const auto& r : _requests)
        n += (r.method == method.toUpper() && r.path == path) ? 1 : 0;
    return n;
}

QList<HttpRequestRecord> TestHttpServer::requestsTo(const QString& path) const {
    QList<HttpRequestRecord> out;
    for (const auto& r : _requests)
        if (r.path == path)
            out.append(r);
    return out;
}

// Sockets become children of the server, so they go with it even if they never disconnect; a
// disconnect drops their buffer and busy flag.
void TestHttpServer::onNewConnection() {
    while (QTcpSocket* socket = _server->nextPendingConnection()) {
        ++_connections;
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            _buffers[socket] += socket->readAll();
            process(socket);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            _buffers.remove(socket);
            _busy.remove(socket);
            socket->deleteLater();
        });
    }
}

// Nothing is consumed until the blank line ending the header is in, and for ordinary routes until
// Content-Length body bytes follow; a missing or unparsable length counts as zero.
void TestHttpServer::process(QTcpSocket* socket) {
    if (_busy.value(socket))
        return;
    QByteArray& buffer = _buffers[socket];
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    // Splitting on '\n' leaves a '\r' on each line, which the trims remove.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    HttpRequestRecord record;
    record.method = requestLine.value(0);
    const QByteArray target = requestLine.value(1);
    const qsizetype q = target.indexOf('?');
    record.path = QString::fromUtf8(q < 0 ? target : target.left(q));
    record.query = q < 0 ? QString() : QString::fromUtf8(target.mid(q + 1));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            record.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                  lines[i].mid(colon + 1).trimmed());
    }
    const qsizetype length = record.header("content-length").toLongLong();
    // A stalled path is recorded from its header alone; the buffer is emptied, reading is capped
    // at one byte and the server's slots are cut, so the rest of the body stops being read and the
    // socket only deletes itself on disconnect.
    if (_stalledPaths.contains(record.path)) {
        _requests.append(record);
        _busy[socket] = true;
        socket->setReadBufferSize(1);
        socket->disconnect(this);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        buffer.clear();
        return;
    }
    // Example: a header ending at index 100 with Content-Length 20 needs 124 bytes; anything after
    // stays for the next request.
    if (buffer.size() < headerEnd + 4 + length)
        return;
    record.body = buffer.mid(headerEnd + 4, length);
    buffer.remove(0, headerEnd + 4 + length);
    _requests.append(record);

    const Handler handler = _handlers.value(routeKey(record.method, record.path));
    const HttpReply reply =
        handler ? handler(record)
                : HttpReply::json(404, {{QStringLiteral("detail"), QStringLiteral("Not found")}});
    // A hung socket stays busy for good, so later requests on it are never parsed.
    if (reply.fault == HttpReply::Fault::hang) {
        _busy[socket] = true;
        return;
    }
    // The timer is owned by the socket, so it cannot fire after the socket is gone; busy is
    // cleared first so answer can go on to the next buffered request.
    if (reply.delayMs > 0) {
        _busy[socket] = true;
        QTimer::singleShot(reply.delayMs, socket, [this, socket, reply] {
            _busy[socket] = false;
            answer(socket, reply);
        });
        return;
    }
    answer(socket, reply);
}

// Faults end the connection without a full reply; otherwise Content-Length always comes from the
// body.
void TestHttpServer::answer(QTcpSocket* socket, const HttpReply& reply) {
    switch (reply.fault) {
    case HttpReply::Fault::closeSilently:
        socket->disconnectFromHost();
        return;
    case HttpReply::Fault::closeMidHeader:
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: applic");
        socket->flush();
        socket->disconnectFromHost();
        return;
    case HttpReply::Fault::reset: {
#ifdef Q_OS_UNIX
        // A zero linger time makes the close send a reset instead of a FIN.
        const linger hard{1, 0};
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
#endif
        socket->abort();
        return;
    }
    case HttpReply::Fault::hang:
    case HttpReply::Fault::none:
        break;
    }
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += "Connection: keep-alive\r\n\r\n";
    out += reply.body;
    socket->write(out);
    // Serves a request that arrived while this one was pending; process returns at once if none is
    // complete.
    process(socket);
}

} // namespace selvarin::test
