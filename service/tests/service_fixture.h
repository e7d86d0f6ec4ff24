#pragma once

#include "chat_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QWebSocket>
#include <functional>
#include <memory>

struct HttpResult {
    int status = 0;
    QByteArray raw;
    QJsonObject json() const { return QJsonDocument::fromJson(raw).object(); }
    QString detail() const { return json().value("detail").toString(); }
};

struct FilePart {
    QString name;
    QString fileName;
    QByteArray data;
    bool isFile = true;
};

struct TestUser {
    qint64 id = 0;
    qint64 workspaceId = 0;
    QString email;
    QString access;
    QString refresh;
};

// A chat socket of one test user that records every frame it receives.
class TestSocket {
public:
    explicit TestSocket(quint16 port);
    ~TestSocket();
    bool open(const QString& token);
    // Opens and waits until the service answers the first ping, as the client does.
    bool openReady(const QString& token);
    void send(const QJsonObject& frame);
    QJsonObject waitFor(const QString& type, int timeoutMs = 3000,
                        const std::function<bool(const QJsonObject&)>& match = {});
    // Lets in-flight frames arrive, then answers whether one of the type came.
    bool receivedWithin(const QString& type, int ms = 300);
    QList<QJsonObject> frames(const QString& type) const;
    void clear() { _frames.clear(); }
    bool isOpen() const;
    void close();
    QWebSocket& raw() { return *_socket; }

private:
    quint16 _port;
    std::unique_ptr<QWebSocket> _socket;
    QList<QJsonObject> _frames;
};

// One running service over loopback in a fresh data folder, plus helpers that speak to it the
// way the client does.
class ServiceFixture {
public:
    explicit ServiceFixture(std::function<void(ServiceConfig&)> tweak = {});
    ~ServiceFixture();

    bool ok() const { return _ok; }
    QString error() const { return _error; }
    quint16 port() const { return _server->port(); }
    ServiceContext& ctx() { return _server->context(); }
    QString dataDir() const { return _dataDir; }
    QUrl url(const QString& path) const;

    HttpResult get(const QString& path, const QString& token = {});
    HttpResult post(const QString& path, const QJsonObject& body, const QString& token = {});
    HttpResult send(const QByteArray& method, const QString& path, const QByteArray& body,
                    const QString& token, const QByteArray& contentType = "application/json");
    HttpResult upload(const QString& path, const QList<FilePart>& parts, const QString& token);

    // The newest one-time code mailed to the address, or an empty text.
    QString lastCode(const QString& email) const;
    int mailCount(const QString& email) const;

    // Signs up a new workspace through the REST flow and answers its admin, signed in.
    TestUser signUp(const QString& slug, const QString& email,
                    const QString& password = "correct-horse-1");
    // Adds a confirmed colleague directly in storage (there is no invitation endpoint) and
    // signs them in over REST.
    TestUser addColleague(const TestUser& admin, const QString& email, const QString& first,
                          const QString& password = "colleague-pass-1");
    TestUser login(const QString& email, const QString& password);

    std::unique_ptr<TestSocket> socketFor(const TestUser& user);

private:
    QTemporaryDir _dir;
    std::unique_ptr<ChatServer> _server;
    QNetworkAccessManager _nam;
    QString _dataDir;
    bool _ok = false;
    QString _error;
};
