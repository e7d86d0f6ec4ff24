#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <utility>

class QTcpServer;
class QTcpSocket;

namespace selvarin::test {

// One request as the server received it.
struct HttpRequestRecord {
    QByteArray method;
    QString path;                          // without the query
    QString query;                         // without the "?"
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    QJsonObject json() const;
};

// How the server answers one request.
struct HttpReply {
    enum class Fault {
        none,
        closeSilently,  // read the request, close without a byte of answer
        closeMidHeader, // send part of the status line and headers, then close
        reset,          // abort the connection with a TCP reset
        hang,           // never answer (until the server is destroyed)
    };

    int status = 200;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    int delayMs = 0;
    Fault fault = Fault::none;

    static HttpReply json(int status, const QJsonObject& body);
    static HttpReply raw(int status, const QByteArray& body, const QByteArray& contentType);
    static HttpReply broken(Fault fault);
};

// A scripted HTTP/1.1 server on the loopback interface, written on a raw TCP
// server so that it can also misbehave: drop or reset a connection, stop in the
// middle of the header, or keep silent. Requests to a route without a handler
// get 404 with a JSON "detail".
class TestHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<HttpReply(const HttpRequestRecord&)>;

    explicit TestHttpServer(QObject* parent = nullptr);
    ~TestHttpServer() override;

    // Listens on 127.0.0.1 on a free port.
    bool listen();
    QString origin() const; // "http://127.0.0.1:<port>"
    quint16 port() const;

    void on(const QByteArray& method, const QString& path, Handler handler);
    // Answers the route's requests with `replies` in turn; the last one repeats.
    void script(const QByteArray& method, const QString& path, QList<HttpReply> replies);

    // Requests to `path` are recorded once their header is in, and then the
    // server stops reading from that connection: a large upload stalls.
    void stopReadingAt(const QString& path) { _stalledPaths.append(path); }

    int count(const QByteArray& method, const QString& path) const;
    QList<HttpRequestRecord> requests() const { return _requests; }
    QList<HttpRequestRecord> requestsTo(const QString& path) const;
    int connectionsAccepted() const { return _connections; }

private:
    void onNewConnection();
    void process(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const HttpReply& reply);

    QTcpServer* _server;
    QHash<QString, Handler> _handlers;
    QList<HttpRequestRecord> _requests;
    QHash<QTcpSocket*, QByteArray> _buffers;
    QHash<QTcpSocket*, bool> _busy;
    QStringList _stalledPaths;
    int _connections = 0;
};

} // namespace selvarin::test
