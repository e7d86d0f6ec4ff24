#pragma once

#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QWebSocketServer>
#include <memory>

class QTcpSocket;
class QWebSocket;

// A server that never listens: connections that the port listener has classified as plain HTTP
// are queued here, and the HTTP server takes them as if it had accepted them itself.
class HandoffServer : public QTcpServer {
    Q_OBJECT
public:
    using QTcpServer::QTcpServer;
    void handOver(QTcpSocket* socket);
};

// Owns the one listening port. It reads the first request line of every connection and sends
// "GET /ws/chat/..." to the WebSocket server and everything else to the HTTP server, so both
// share the port. The request bytes are only peeked, never consumed, except when a request
// is refused here for announcing a body above the limit.
class PortListener : public QObject {
    Q_OBJECT
public:
    explicit PortListener(QObject* parent = nullptr);
    ~PortListener() override;

    void setTls(const QSslConfiguration& config) {
        _tls = config;
        _useTls = true;
    }
    // Requests that announce a larger body are answered 413 before the body is read.
    void setBodyLimit(qint64 bytes) { _bodyLimit = bytes; }
    quint16 listen(const QHostAddress& address, quint16 port);
    void close();
    HandoffServer* httpSide() { return &_http; }

signals:
    void webSocketOpened(QWebSocket* socket);

private:
    void onPending();
    void classify(QTcpSocket* socket);

    std::unique_ptr<QTcpServer> _server;
    HandoffServer _http;
    QWebSocketServer _ws;
    QSslConfiguration _tls;
    bool _useTls = false;
    qint64 _bodyLimit = -1;
};
