/*
 * Implements the WebSocket test peer by accepting TCP on its own server and passing each socket to
 * a QWebSocketServer, unless Stall mode parks it unanswered. Clients that finish the handshake are
 * tracked through QPointer, so entries of deleted clients read as null and every loop skips them;
 * received text frames are stored and checked for ping actions.
 */
#include "support/test_ws_server.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

namespace selvarin::test {

// Listening starts in the constructor, so port() is valid at once.
TestWsServer::TestWsServer(QObject* parent)
    : QObject(parent), _tcp(new QTcpServer(this)),
      _ws(new QWebSocketServer(QStringLiteral("test"), QWebSocketServer::NonSecureMode, this)) {
    // Connections are accepted on our own TCP server and handed over, so the
    // test decides per connection whether the upgrade is ever answered.
    connect(_tcp, &QTcpServer::newConnection, this, &TestWsServer::onTcpConnection);
    connect(_ws, &QWebSocketServer::newConnection, this, &TestWsServer::onWsConnection);
    listen();
}

TestWsServer::~TestWsServer() {
    for (const auto& c : _clients)
        if (c)
            c->abort();
}

// The first call takes a free port; later calls reuse it, so after Refuse and back the origin a
// client was given still works.
void TestWsServer::listen() {
    if (_tcp->isListening())
        return;
    if (!_tcp->listen(QHostAddress::LocalHost, _port))
        qFatal("test server cannot listen on port %u", unsigned(_port));
    _port = _tcp->serverPort();
}

QUrl TestWsServer::origin() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_port));
}

// Refuse closes the listening socket so new connects are rejected; changing mode leaves clients
// already connected or stalled as they are.
void TestWsServer::setMode(Mode mode) {
    _mode = mode;
    if (mode == Mode::Refuse)
        _tcp->close();
    else
        listen();
}

void TestWsServer::onTcpConnection() {
    while (QTcpSocket* s = _tcp->nextPendingConnection()) {
        if (_mode == Mode::Stall) {
            _stalled.append(s);
            continue;
        }
        _ws->handleConnection(s);
    }
}

void TestWsServer::onWsConnection() {
    while (QWebSocket* c = _ws->nextPendingConnection()) {
        c->setParent(this);
        ++_handshakes;
        _lastRequestUrl = c->requestUrl();
        _clients.append(c);
        // Every text frame is recorded and signalled before the ping check; a frame that is not a
        // JSON object has no action and gets no answer.
        connect(c, &QWebSocket::textMessageReceived, this, [this, c](const QString& text) {
            _received.append(text);
            emit frameReceived(text);
            const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
            if (_answerPings && o.value(QStringLiteral("action")).toString() == u"ping")
                c->sendTextMessage(QStringLiteral("{\"type\":\"pong\"}"));
        });
        // The socket deletes itself on disconnect; its QPointer in _clients then reads null.
        connect(c, &QWebSocket::disconnected, c, &QObject::deleteLater);
        emit clientConnected();
    }
}

void TestWsServer::push(const QString& text) {
    for (const auto& c : _clients)
        if (c && c->state() == QAbstractSocket::ConnectedState)
            c->sendTextMessage(text);
}

void TestWsServer::pushBinary(const QByteArray& data) {
    for (const auto& c : _clients)
        if (c && c->state() == QAbstractSocket::ConnectedState)
            c->sendBinaryMessage(data);
}

void TestWsServer::closeClients(QWebSocketProtocol::CloseCode code, const QString& reason) {
    for (const auto& c : _clients)
        if (c)
            c->close(code, reason);
}

// Also aborts the stalled raw sockets, which closeClients leaves open.
void TestWsServer::abortClients() {
    for (const auto& c : _clients)
        if (c)
            c->abort();
    for (const auto& s : _stalled)
        if (s)
            s->abort();
}

QList<QJsonObject> TestWsServer::receivedActions(const QString& action) const {
    QList<QJsonObject> out;
    for (const QString& t : _received) {
        const QJsonObject o = QJsonDocument::fromJson(t.toUtf8()).object();
        if (o.value(QStringLiteral("action")).toString() == action)
            out.append(o);
    }
    return out;
}

int TestWsServer::openClients() const {
    int n = 0;
    for (const auto& c : _clients)
        n += c && c->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    return n;
}

} // namespace selvarin::test
