/*
 * Accepts every TCP or TLS connection on one port and peeks at its request headers without
 * consuming them. It then passes the socket either to the WebSocket server or to the HandoffServer
 * that the HTTP side reads from. onPending wires each socket to classify, frees it on disconnect
 * and arms a 15-second header timer. classify waits for a full header block or 8192 bytes and may
 * answer 413. It then cuts its own connections so the next owner gets later readyRead signals. The
 * kClassified property marks sockets that have left the listener, so the timer leaves them alone.
 */
#include "port_listener.h"

#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

namespace {
// A request line longer than this is not one we serve; the HTTP side answers it.
constexpr qint64 kMaxPeek = 8192;
constexpr int kHeaderTimeoutMs = 15000;
constexpr const char* kClassified = "selvarinClassified";
} // namespace

void HandoffServer::handOver(QTcpSocket* socket) {
    // Queueing the socket and then signalling newConnection lets the HTTP server take it with
    // nextPendingConnection, as if it had accepted it itself.
    addPendingConnection(socket);
    emit newConnection();
    // The bytes that decided the route are already buffered; make the new owner read them.
    QTimer::singleShot(0, socket, [socket]() { emit socket->readyRead(); });
}

PortListener::PortListener(QObject* parent)
    : QObject(parent), _ws(QStringLiteral("selvarin"), QWebSocketServer::NonSecureMode) {
    // Drains every queued upgrade at each signal, so none waits for a later one.
    connect(&_ws, &QWebSocketServer::newConnection, this, [this]() {
        while (_ws.hasPendingConnections())
            emit webSocketOpened(_ws.nextPendingConnection());
    });
}

PortListener::~PortListener() {
    close();
}

// Returns the port actually bound, so asking for 0 reports the one the system chose. It returns 0
// when binding fails.
quint16 PortListener::listen(const QHostAddress& address, quint16 port) {
    if (_useTls) {
        auto ssl = std::make_unique<QSslServer>();
        ssl->setSslConfiguration(_tls);
        _server = std::move(ssl);
    } else {
        _server = std::make_unique<QTcpServer>();
    }
    connect(_server.get(), &QTcpServer::pendingConnectionAvailable, this, &PortListener::onPending);
    if (!_server->listen(address, port))
        return 0;
    return _server->serverPort();
}

void PortListener::close() {
    if (_server)
        _server->close();
}

void PortListener::onPending() {
    while (_server->hasPendingConnections()) {
        QTcpSocket* socket = _server->nextPendingConnection();
        // Detaches the socket from the listening server so that closing or replacing _server does
        // not free it. Its lifetime now follows the deleteLater on disconnect, and later its new
        // owner.
        socket->setParent(nullptr);
        // Chat frames are small and latency matters more than packet count.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { classify(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // A connection that never completes its request headers is dropped rather than kept.
        QTimer::singleShot(kHeaderTimeoutMs, socket, [socket]() {
            if (!socket->property(kClassified).toBool())
                socket->abort();
        });
        // Bytes that are already buffered when the socket is taken are classified at once instead
        // of waiting for another readyRead.
        if (socket->bytesAvailable() > 0)
            classify(socket);
    }
}

void PortListener::classify(QTcpSocket* socket) {
    const QByteArray head = socket->peek(kMaxPeek);
    const qsizetype eol = head.indexOf('\n');
    const qsizetype headerEnd = head.indexOf("\r\n\r\n");
    // For example, 300 bytes with no blank line yet means waiting. 8192 bytes with none means
    // classifying from what is there.
    if (headerEnd < 0 && head.size() < kMaxPeek)
        return; // wait for the whole header block
    // A negative limit, the default, disables the check. A Content-Length is only trusted from a
    // complete header block.
    if (_bodyLimit >= 0 && headerEnd > 0) {
        for (const QByteArray& line : head.left(headerEnd).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon < 0 || line.left(colon).trimmed().toLower() != "content-length")
                continue;
            bool ok = false;
            const qint64 length = line.mid(colon + 1).trimmed().toLongLong(&ok);
            if (ok && length > _bodyLimit) {
                // Only this listener's connections are cut. The socket's own deleteLater on
                // disconnect stays, so it is freed after the 413 goes out.
                disconnect(socket, nullptr, this, nullptr);
                socket->setProperty(kClassified, true);
                const QByteArray body = R"({"detail":"The request body is larger than allowed."})";
                socket->write("HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\n"
                              "Connection: close\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\n\r\n" + body);
                socket->disconnectFromHost();
                return;
            }
        }
    }
    disconnect(socket, nullptr, this, nullptr);
    // The new owner now manages the socket's lifetime. Marking it classified makes the header
    // timer do nothing.
    disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->setProperty(kClassified, true);
    const QByteArray line = head.left(eol < 0 ? head.size() : eol);
    // The path must be followed by '/', '?' or a space, so "GET /ws/chatroom" goes to HTTP.
    if (line.startsWith("GET /ws/chat/") || line.startsWith("GET /ws/chat?") ||
        line.startsWith("GET /ws/chat ")) {
        _ws.handleConnection(socket);
        // As in handOver, the buffered upgrade request is re-announced so the WebSocket server
        // reads it.
        QTimer::singleShot(0, socket, [socket]() { emit socket->readyRead(); });
        return;
    }
    _http.handOver(socket);
}
