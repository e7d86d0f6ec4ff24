/*
 * Test harness that runs one ChatServer over loopback in a temporary data folder and talks to it
 * as a client would. HTTP helpers share one QNetworkAccessManager and block on a local event loop
 * until each reply ends. TestSocket queues every JSON frame the chat socket receives; waitFor
 * removes frames from that queue, while frames() only reads it. Sign-up reads the mailed one-time
 * code from the .eml files the service writes under the data folder's "mail" directory. Tests must
 * check ok() before using the helpers, and socketFor needs an access token from signUp or login.
 */
#include "service_fixture.h"

#include "account_store.h"
#include "password_hasher.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

TestSocket::TestSocket(quint16 port) : _port(port), _socket(std::make_unique<QWebSocket>()) {
    QObject::connect(_socket.get(), &QWebSocket::textMessageReceived, [this](const QString& text) {
        // Text that is not a JSON object still queues an empty object; its type is empty, so
        // waitFor for a named type never matches it.
        _frames.append(QJsonDocument::fromJson(text.toUtf8()).object());
    });
}

TestSocket::~TestSocket() {
    // abort drops the connection at once, without a closing handshake, so destruction does not
    // wait.
    _socket->abort();
}

bool TestSocket::open(const QString& token) {
    QSignalSpy connected(_socket.get(), &QWebSocket::connected);
    _socket->open(
        QUrl(QStringLiteral("ws://127.0.0.1:%1/ws/chat/?token=%2").arg(_port).arg(token)));
    // The spy also counts a connected signal it recorded even when wait reports no new emission
    // before the 3 s limit.
    return connected.wait(3000) || !connected.isEmpty();
}

bool TestSocket::openReady(const QString& token) {
    if (!open(token))
        return false;
    // The handshake counts as ready only once the pong is taken from the queue, so the server is
    // already handling frames.
    send(QJsonObject{{"action", "ping"}, {"ts", 1}, {"idle", false}});
    return !waitFor("pong").isEmpty();
}

void TestSocket::send(const QJsonObject& frame) {
    _socket->sendTextMessage(
        QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

// Polls the queue every 5 ms and removes the oldest frame that matches the type and the optional
// predicate, so repeated calls return successive frames. On timeout it answers an empty object,
// which callers test with isEmpty. With the default 3000 ms that is about 600 polls.
QJsonObject TestSocket::waitFor(const QString& type, int timeoutMs,
                                const std::function<bool(const QJsonObject&)>& match) {
    QElapsedTimer t;
    t.start();
    while (true) {
        for (int i = 0; i < _frames.size(); ++i) {
            if (_frames[i].value("type").toString() == type && (!match || match(_frames[i])))
                return _frames.takeAt(i);
        }
        if (t.elapsed() > timeoutMs)
            return {};
        // qWait runs the event loop; without it no textMessageReceived signal would fire and the
        // queue would never grow.
        QTest::qWait(5);
    }
}

bool TestSocket::receivedWithin(const QString& type, int ms) {
    // Always waits the full time even if the frame is already there. frames() does not consume, so
    // a later waitFor can still take it.
    QTest::qWait(ms);
    return !frames(type).isEmpty();
}

QList<QJsonObject> TestSocket::frames(const QString& type) const {
    QList<QJsonObject> out;
    for (const auto& f : _frames) {
        if (f.value("type").toString() == type)
            out.append(f);
    }
    return out;
}

bool TestSocket::isOpen() const {
    return _socket->state() == QAbstractSocket::ConnectedState;
}

void TestSocket::close() {
    QSignalSpy gone(_socket.get(), &QWebSocket::disconnected);
    _socket->close();
    // The result of the 2 s wait is ignored; close does not report whether the peer answered.
    gone.wait(2000);
}

ServiceFixture::ServiceFixture(std::function<void(ServiceConfig&)> tweak) {
    // The defaults are set before tweak runs, so a test can override the data folder or port.
    // url() and port() read the port back from the server, not from this config.
    ServiceConfig config;
    config.dataDir = _dir.path();
    config.port = 0;
    if (tweak)
        tweak(config);
    // Taken after tweak so that lastCode and mailCount search the folder actually used, for
    // example a reused folder in a restart test.
    _dataDir = config.dataDir;
    _server = std::make_unique<ChatServer>(config);
    // A failed start does not throw; it is reported through ok() and error().
    _ok = _server->start(&_error);
}

ServiceFixture::~ServiceFixture() {
    _server->stop();
}

QUrl ServiceFixture::url(const QString& path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(_server->port()).arg(path));
}

// Blocks until the reply finishes or 10 s pass. After a timeout the status attribute is absent and
// toInt gives 0, so status 0 means no answer.
static HttpResult finish(QNetworkReply* reply) {
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    // A reply that has already finished will not emit finished again, so running the loop would
    // only wait out the 10 s timer.
    if (!reply->isFinished())
        loop.exec();
    HttpResult r;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.raw = reply->readAll();
    reply->deleteLater();
    return r;
}

HttpResult ServiceFixture::send(const QByteArray& method, const QString& path,
                                const QByteArray& body, const QString& token,
                                const QByteArray& contentType) {
    QNetworkRequest req(url(path));
    req.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    req.setRawHeader("X-Device-Type", "windows");
    req.setRawHeader("X-Device-Name", "test-host");
    // An empty token leaves out the Authorization header; tests use this for unauthenticated
    // requests.
    if (!token.isEmpty())
        req.setRawHeader("Authorization", "Bearer " + token.toLatin1());
    return finish(_nam.sendCustomRequest(req, method, body));
}

HttpResult ServiceFixture::get(const QString& path, const QString& token) {
    return send("GET", path, {}, token);
}

HttpResult ServiceFixture::post(const QString& path, const QJsonObject& body,
                                const QString& token) {
    return send("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact), token);
}

HttpResult ServiceFixture::upload(const QString& path, const QList<FilePart>& parts,
                                  const QString& token) {
    auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const auto& p : parts) {
        QHttpPart part;
        QString disposition = QStringLiteral("form-data; name=\"%1\"").arg(p.name);
        if (p.isFile)
            disposition += QStringLiteral("; filename=\"%1\"").arg(p.fileName);
        part.setHeader(QNetworkRequest::ContentDispositionHeader, disposition);
        part.setBody(p.data);
        multi->append(part);
    }
    QNetworkRequest req(url(path));
    req.setRawHeader("Authorization", "Bearer " + token.toLatin1());
    QNetworkReply* reply = _nam.post(req, multi);
    // Parenting the multipart to the reply frees it with the reply's deleteLater in finish.
    multi->setParent(reply);
    return finish(reply);
}

QString ServiceFixture::lastCode(const QString& email) const {
    QDir mail(QDir(_dataDir).filePath("mail"));
    const auto files = mail.entryList({"*.eml"}, QDir::Files, QDir::Name);
    static const QRegularExpression codeRe(QStringLiteral("code is (\\d{6})"));
    // Walks the files from the last name to the first and answers the first six-digit code in a
    // mail whose first line is exactly "To: " plus the address followed by CRLF. The comparison is
    // case-sensitive.
    for (auto it = files.crbegin(); it != files.crend(); ++it) {
        QFile f(mail.filePath(*it));
        f.open(QIODevice::ReadOnly);
        const QString text = QString::fromUtf8(f.readAll());
        if (!text.startsWith(QStringLiteral("To: ") + email + QStringLiteral("\r\n")))
            continue;
        const auto m = codeRe.match(text);
        if (m.hasMatch())
            return m.captured(1);
    }
    return {};
}

int ServiceFixture::mailCount(const QString& email) const {
    QDir mail(QDir(_dataDir).filePath("mail"));
    int n = 0;
    for (const auto& name : mail.entryList({"*.eml"}, QDir::Files)) {
        QFile f(mail.filePath(name));
        f.open(QIODevice::ReadOnly);
        // Unlike lastCode, this compares the trimmed first line, so the line ending does not
        // matter.
        if (f.readLine().trimmed() == ("To: " + email).toUtf8())
            ++n;
    }
    return n;
}

TestUser ServiceFixture::login(const QString& email, const QString& password) {
    const auto r = post("/api/v1/auth/login/", {{"email", email}, {"password", password}});
    TestUser u;
    // Any status other than 200 gives a default TestUser with id 0 and empty tokens.
    if (r.status != 200)
        return u;
    const auto body = r.json();
    u.access = body.value("access").toString();
    u.refresh = body.value("refresh").toString();
    u.id = body.value("user").toObject().value("id").toInteger();
    u.workspaceId = body.value("company").toObject().value("id").toInteger();
    u.email = email;
    return u;
}

TestUser ServiceFixture::signUp(const QString& slug, const QString& email,
                                const QString& password) {
    // The company name comes from the slug, for example "acme" gives "ACME Ltd".
    const auto r = post("/api/v1/auth/signup/", {{"company_name", slug.toUpper() + " Ltd"},
                                                 {"slug", slug},
                                                 {"first_name", "Admin"},
                                                 {"last_name", slug},
                                                 {"email", email},
                                                 {"password", password}});
    if (r.status != 201)
        return {};
    const auto v =
        post("/api/v1/auth/signup/verify-otp/", {{"email", email}, {"otp", lastCode(email)}});
    if (v.status != 200)
        return {};
    TestUser u;
    u.access = v.json().value("access").toString();
    u.refresh = v.json().value("refresh").toString();
    u.id = v.json().value("user").toObject().value("id").toInteger();
    u.workspaceId = v.json().value("company").toObject().value("id").toInteger();
    u.email = email;
    return u;
}

TestUser ServiceFixture::addColleague(const TestUser& admin, const QString& email,
                                      const QString& first, const QString& password) {
    // Stores the password hash directly through the account store, then signs in over REST so the
    // returned tokens are ones the server issued.
    ctx().accounts->createUser(admin.workspaceId, email, PasswordHasher::hash(password), first,
                               QStringLiteral("Tester"), false, true);
    return login(email, password);
}

std::unique_ptr<TestSocket> ServiceFixture::socketFor(const TestUser& user) {
    auto s = std::make_unique<TestSocket>(port());
    // Null when the socket fails to open or no pong arrives within waitFor's default 3 s.
    if (!s->openReady(user.access))
        return nullptr;
    return s;
}
