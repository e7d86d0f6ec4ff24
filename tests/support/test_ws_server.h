#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWebSocketProtocol>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace selvarin::test {

// A scriptable WebSocket peer on loopback. It records every text frame it
// receives, answers "ping" actions with {"type":"pong"} unless told to stay
// silent, pushes frames on demand and closes with a chosen code. It can also
// refuse connections outright or accept TCP and never answer the handshake.
class TestWsServer : public QObject {
    Q_OBJECT
public:
    enum class Mode {
        Accept, // complete the handshake
        Refuse, // stop listening: connects fail at once
        Stall,  // accept TCP, never answer the upgrade request
    };

    explicit TestWsServer(QObject* parent = nullptr);
    ~TestWsServer() override;

    // "http://127.0.0.1:<port>", the origin a client would be configured with.
    QUrl origin() const;
    quint16 port() const { return _port; }

    void setMode(Mode mode);
    void setAnswerPings(bool answer) { _answerPings = answer; }

    // Sends to every open client.
    void push(const QString& text);
    void pushBinary(const QByteArray& data);
    void closeClients(QWebSocketProtocol::CloseCode code, const QString& reason = {});
    // Drops the TCP connections without a close handshake.
    void abortClients();

    // Text frames received, oldest first, from every client.
    QStringList received() const { return _received; }
    // Received frames whose "action" is `action`, decoded.
    QList<QJsonObject> receivedActions(const QString& action) const;
    void clearReceived() { _received.clear(); }

    int handshakes() const { return _handshakes; }
    int openClients() const;
    // Path and query of the last upgrade request.
    QUrl lastRequestUrl() const { return _lastRequestUrl; }

signals:
    void clientConnected();
    void frameReceived(const QString& text);

private:
    void listen();
    void onTcpConnection();
    void onWsConnection();

    QTcpServer* _tcp;
    QWebSocketServer* _ws;
    quint16 _port = 0;
    Mode _mode = Mode::Accept;
    bool _answerPings = true;
    QList<QPointer<QWebSocket>> _clients;
    QList<QPointer<QTcpSocket>> _stalled;
    QStringList _received;
    int _handshakes = 0;
    QUrl _lastRequestUrl;
};

} // namespace selvarin::test
