/*
 * Drives ApiService against a local scripted HTTP server from BackendFixture and checks both what
 * reaches the wire and what reaches the caller. The fixture supplies the server, the service,
 * token storage, a settable clock and a directory for downloads. Each test scripts replies per
 * method and route, issues calls, waits on the returned futures, then counts or inspects the
 * recorded requests. The tests cover header stamping, the single retry of broken reads, token
 * renewal on 401, error body decoding, size and time limits, multipart uploads, redirects and
 * downloads.
 */
#include "support/backend_fixture.h"
#include "support/future_wait.h"
#include "support/log_capture.h"

#include <QtTest>

using namespace selvarin;
using test::HttpReply;
using Fault = HttpReply::Fault;

// Needed so Fault can be a QTest data column in the broken-connection tests.
Q_DECLARE_METATYPE(HttpReply::Fault)

namespace {

// Builds a QJsonObject from key/value pairs; a later duplicate key replaces an earlier one.
QJsonObject obj(std::initializer_list<QPair<QString, QJsonValue>> pairs) {
    QJsonObject o;
    for (const auto& p : pairs)
        o.insert(p.first, p.second);
    return o;
}

// A successful refresh answer that carries only a new access token and no refresh token.
HttpReply refreshOk(const QString& access) {
    return HttpReply::json(200, obj({{"access", access}}));
}

// Answers 401 unless the request carries `token`, then 200 with {"ok": true}.
test::TestHttpServer::Handler protectedBy(const QString& token) {
    return [token](const test::HttpRequestRecord& r) {
        // Header names are looked up in lower case; the token must match byte for byte after
        // "Bearer ".
        if (r.header("authorization") == "Bearer " + token.toUtf8())
            return HttpReply::json(200, obj({{"ok", true}}));
        return HttpReply::json(401, obj({{"detail", "Token expired"}}));
    };
}

} // namespace

class TestApiService : public QObject {
    Q_OBJECT
private slots:
    void stampsBearerAndDeviceHeaders() {
        test::BackendFixture f;
        f.server.script("GET", f.route("/me/"), {HttpReply::json(200, obj({{"id", 1}}))});
        // This call is made before signIn(), so it must carry no authorization header.
        auto anonymous = f.api.get(f.url("/me/"));
        QVERIFY(test::waitFor(anonymous));
        f.signIn("acc-1", "ref-1");
        // The query values are given as q then page, yet the expected query is page=2&q=a%20b:
        // keys come out sorted and the space is encoded as %20.
        auto authorised = f.api.get(f.url("/me/"), {{"q", "a b"}, {"page", 2}});
        QVERIFY(test::waitFor(authorised));
        QCOMPARE(authorised.result().object().value("id").toInt(), 1);

        const auto requests = f.server.requestsTo(f.route("/me/"));
        QCOMPARE(requests.size(), 2);
        QVERIFY(!requests[0].headers.contains("authorization"));
        QCOMPARE(requests[1].header("authorization"), QByteArray("Bearer acc-1"));
        QCOMPARE(requests[1].query, QString("page=2&q=a%20b"));
        // Device headers go on every request, signed in or not.
        for (const auto& r : requests) {
            QCOMPARE(r.header("x-device-type"), QByteArray("linux"));
            QVERIFY(!r.header("x-device-name").isEmpty());
        }
    }

    void postSendsJsonBody() {
        test::BackendFixture f;
        f.server.script("POST", f.route("/things/"), {HttpReply::json(201, obj({{"id", 9}}))});
        // The body is sent as JSON, and the result keeps the 201 status.
        auto reply = f.api.post(f.url("/things/"), obj({{"name", "x"}, {"n", 3}}));
        QVERIFY(test::waitFor(reply));
        QCOMPARE(reply.result().status, 201);
        const auto r = f.server.requestsTo(f.route("/things/")).first();
        QCOMPARE(r.header("content-type"), QByteArray("application/json"));
        QCOMPARE(r.json(), obj({{"name", "x"}, {"n", 3}}));
    }

    void brokenReadIsSentTwiceAndNoMore_data() {
        QTest::addColumn<Fault>("fault");
        QTest::newRow("closed before any answer") << Fault::closeSilently;
        QTest::newRow("closed inside the header") << Fault::closeMidHeader;
        QTest::newRow("reset") << Fault::reset;
    }
    // A GET whose connection breaks before any answer is sent once more and then fails. The error
    // has no response and counts as transient, and the retry is logged with the full URL.
    void brokenReadIsSentTwiceAndNoMore() {
        QFETCH(Fault, fault);
        test::LogCapture log;
        test::BackendFixture f;
        f.server.script("GET", f.route("/list/"), {HttpReply::broken(fault)});
        auto reply = f.api.get(f.url("/list/"));
        QVERIFY(test::waitFor(reply));
        const auto error = test::failureOf<ApiError>(reply);
        QVERIFY(error);
        QVERIFY(!error->hasResponse());
        QVERIFY(ApiService::isTransientConnError(*error));
        // Give a stray third attempt the chance to show up.
        QTest::qWait(100);
        QCOMPARE(f.server.count("GET", f.route("/list/")), 2);
        QCOMPARE(log.lineContaining("Transient conn error → retrying once: "),
                 "Transient conn error → retrying once: " + f.url("/list/"));
    }

    void brokenReadSucceedsOnItsRetry() {
        test::BackendFixture f;
        // Only the first attempt breaks; the caller sees the second attempt's 200 as if nothing
        // had failed.
        f.server.script("GET", f.route("/list/"),
                        {HttpReply::broken(Fault::closeMidHeader),
                         HttpReply::json(200, obj({{"items", QJsonArray{1, 2}}}))});
        auto reply = f.api.get(f.url("/list/"));
        QVERIFY(test::waitFor(reply));
        QCOMPARE(reply.result().object().value("items").toArray().size(), 2);
        QCOMPARE(f.server.count("GET", f.route("/list/")), 2);
    }

    // Uses the same three faults as the read test.
    void brokenPostIsNeverRepeated_data() { brokenReadIsSentTwiceAndNoMore_data(); }
    void brokenPostIsNeverRepeated() {
        QFETCH(Fault, fault);
        test::BackendFixture f;
        f.server.script("POST", f.route("/send/"), {HttpReply::broken(fault)});
        // A POST broken the same way is not repeated, so the server counts one send.
        auto reply = f.api.post(f.url("/send/"), obj({{"text", "hi"}}));
        QVERIFY(test::waitFor(reply));
        QVERIFY(test::failureOf<ApiError>(reply));
        QTest::qWait(100);
        QCOMPARE(f.server.count("POST", f.route("/send/")), 1);
    }

    // Three GETs go out with old-access and all get 401; the refresh answer is delayed so all
    // three wait on the same refresh.
    void concurrent401sShareOneRefresh() {
        test::LogCapture log;
        test::BackendFixture f;
        f.signIn("old-access", "the-refresh");
        HttpReply refresh = refreshOk("new-access");
        refresh.delayMs = 150; // the three 401s all arrive while it runs
        f.server.script("POST", f.route("/auth/token/refresh/"), {refresh});
        f.server.on("GET", f.route("/a/"), protectedBy("new-access"));

        QList<QFuture<ApiResponse>> replies;
        for (int i = 0; i < 3; ++i)
            replies.append(f.api.get(f.url("/a/")));
        for (auto& reply : replies) {
            QVERIFY(test::waitFor(reply));
            QCOMPARE(reply.result().object().value("ok").toBool(), true);
        }
        // One refresh and six GETs: three first tries with the old token plus three repeats with
        // new-access.
        QCOMPARE(f.server.count("POST", f.route("/auth/token/refresh/")), 1);
        QCOMPARE(f.server.count("GET", f.route("/a/")), 6);
        QCOMPARE(f.storage.accessToken(), std::optional<QString>("new-access"));
        // The refresh answer had no refresh token, so the stored one is kept unchanged.
        QCOMPARE(f.storage.refreshToken(), std::optional<QString>("the-refresh"));
        const auto refreshCall = f.server.requestsTo(f.route("/auth/token/refresh/")).first();
        // The refresh call sends the refresh token in its JSON body, with no bearer header but
        // still with the device headers.
        QCOMPARE(refreshCall.json().value("refresh").toString(), QString("the-refresh"));
        QVERIFY(!refreshCall.headers.contains("authorization"));
        QCOMPARE(refreshCall.header("x-device-type"), QByteArray("linux"));
        // No captured log line may contain any of the three token strings.
        for (const QString& line : log.lines())
            QVERIFY2(!line.contains("old-access") && !line.contains("new-access") &&
                         !line.contains("the-refresh"),
                     qPrintable(line));
    }

    // After renewal the repeated GET is refused again. That second 401 goes to the caller with its
    // body, and no second refresh follows.
    void a401AfterRenewalGoesToTheCaller() {
        test::BackendFixture f;
        f.signIn();
        f.server.script("POST", f.route("/auth/token/refresh/"), {refreshOk("acc-2")});
        f.server.script("GET", f.route("/a/"), {HttpReply::json(401, obj({{"detail", "nope"}}))});
        auto reply = f.api.get(f.url("/a/"));
        QVERIFY(test::waitFor(reply));
        const auto error = test::failureOf<ApiError>(reply);
        QVERIFY(error);
        QCOMPARE(error->status(), std::optional<int>(401));
        QCOMPARE(error->body().toObject().value("detail").toString(), QString("nope"));
        // Two GETs: the first try and a single repeat.
        QCOMPARE(f.server.count("GET", f.route("/a/")), 2);
        QCOMPARE(f.server.count("POST", f.route("/auth/token/refresh/")), 1);
        // A refused repeat does not end the session.
        QVERIFY(f.storage.isLoggedIn());
    }

    // What a 401 leads to, by the refresh's answer.
    void renewalOutcomes_data() {
        QTest::addColumn<HttpReply>("refreshReply");
        QTest::addColumn<bool>("sessionKept");
        // Only a 401 or 403 from the refresh ends the session; a 500, a 200 without access, or a
        // dropped connection leaves it in place.
        QTest::newRow("refresh refused 401")
            << HttpReply::json(401, obj({{"detail", "expired"}})) << false;
        QTest::newRow("refresh refused 403")
            << HttpReply::json(403, obj({{"detail", "expired"}})) << false;
        QTest::newRow("service error") << HttpReply::json(500, {}) << true;
        QTest::newRow("200 without access") << HttpReply::json(200, obj({{"x", 1}})) << true;
        QTest::newRow("connection dropped") << HttpReply::broken(Fault::closeSilently) << true;
    }
    void renewalOutcomes() {
        QFETCH(HttpReply, refreshReply);
        QFETCH(bool, sessionKept);
        test::LogCapture log;
        test::BackendFixture f;
        f.signIn();
        f.storage.saveUserId(5);
        int expiredCalls = 0;
        f.api.onSessionExpired = [&] { ++expiredCalls; };
        f.server.script("POST", f.route("/auth/token/refresh/"), {refreshReply});
        // protectedBy("never") makes every GET fail, so a repeat would be refused too; a count of
        // one shows that no repeat is made when renewal fails.
        f.server.on("GET", f.route("/a/"), protectedBy("never"));
        auto reply = f.api.get(f.url("/a/"));
        QVERIFY(test::waitFor(reply));
        QCOMPARE(test::failureOf<ApiError>(reply)->status(), std::optional<int>(401));
        QCOMPARE(f.server.count("GET", f.route("/a/")), 1);
        // When the session ends, the tokens and saved user id are cleared, onSessionExpired runs
        // once and the logout line is logged; otherwise acc-1 stays stored.
        QCOMPARE(f.storage.isLoggedIn(), sessionKept);
        QCOMPARE(f.storage.userId().has_value(), sessionKept);
        QCOMPARE(expiredCalls, sessionKept ? 0 : 1);
        QCOMPARE(log.contains("Refresh token expired — forcing logout"), !sessionKept);
        QCOMPARE(f.storage.accessToken(),
                 sessionKept ? std::optional<QString>("acc-1") : std::nullopt);
    }

    // A 401 from the login route goes straight to the caller; no refresh is tried, though a
    // session exists.
    void a401OnSignInOrRefreshIsNotRenewed() {
        test::BackendFixture f;
        f.signIn();
        f.server.script("POST", f.route("/auth/login/"),
                        {HttpReply::json(401, obj({{"detail", "Invalid credentials"}}))});
        auto reply = f.api.post(f.url("/auth/login/"), obj({{"email", "a@b.c"}}));
        QVERIFY(test::waitFor(reply));
        QCOMPARE(test::failureOf<ApiError>(reply)->status(), std::optional<int>(401));
        QCOMPARE(f.server.count("POST", f.route("/auth/token/refresh/")), 0);
    }

    void errorBodiesReachTheCallerDecoded_data() {
        QTest::addColumn<HttpReply>("answer");
        QTest::addColumn<QJsonValue>("body");
        // A JSON body, object or list, is decoded. A body that does not parse, such as HTML or
        // truncated JSON, is kept as its raw text, and an empty body gives a null QJsonValue.
        QTest::newRow("json object") << HttpReply::json(400, obj({{"detail", "Bad"}}))
                                     << QJsonValue(obj({{"detail", "Bad"}}));
        QTest::newRow("json list")
            << HttpReply::raw(400, "[1,2]", "application/json") << QJsonValue(QJsonArray{1, 2});
        QTest::newRow("html page") << HttpReply::raw(502, "<html>Bad gateway</html>", "text/html")
                                   << QJsonValue("<html>Bad gateway</html>");
        QTest::newRow("broken json") << HttpReply::raw(500, "{\"detail\":", "application/json")
                                     << QJsonValue("{\"detail\":");
        QTest::newRow("empty") << HttpReply::raw(500, "", "text/plain") << QJsonValue();
    }
    void errorBodiesReachTheCallerDecoded() {
        QFETCH(HttpReply, answer);
        QFETCH(QJsonValue, body);
        test::BackendFixture f;
        f.server.script("GET", f.route("/x/"), {answer});
        auto reply = f.api.get(f.url("/x/"));
        QVERIFY(test::waitFor(reply));
        const auto error = test::failureOf<ApiError>(reply);
        QVERIFY(error);
        QCOMPARE(error->kind(), ApiError::Kind::badResponse);
        QCOMPARE(error->status(), std::optional<int>(answer.status));
        QCOMPARE(error->body(), body);
        // Error statuses are answered once and not retried.
        QCOMPARE(f.server.count("GET", f.route("/x/")), 1);
    }

    void oversizedAnswerIsRefused() {
        test::BackendFixture f;
        // The cap is 64 KiB and the answer is 256 KiB, so it is refused with a fixed message
        // instead of being returned.
        f.api.setMaxBodyBytes(64 * 1024);
        f.server.script("GET", f.route("/big/"),
                        {HttpReply::raw(200, QByteArray(256 * 1024, 'a'), "application/json")});
        auto reply = f.api.get(f.url("/big/"));
        QVERIFY(test::waitFor(reply));
        const auto error = test::failureOf<ApiError>(reply);
        QVERIFY(error);
        QCOMPARE(error->message(), QString("The answer is too large"));
    }

    void silentServiceTimesOutOnTheClock() {
        test::BackendFixture f;
        f.server.script("GET", f.route("/slow/"), {HttpReply::broken(Fault::hang)});
        auto reply = f.api.get(f.url("/slow/"));
        // Waits until the request has reached the server before moving the clock, so the receive
        // timer has started.
        QTRY_COMPARE(f.server.count("GET", f.route("/slow/")), 1);
        // The time-out runs on the fixture clock, not on wall time. 59 seconds is not enough and
        // one more second ends the call, so the limit lies between 59 and 60 seconds.
        f.clock.advance(Millis(59000));
        QTest::qWait(50);
        QVERIFY(!reply.isFinished());
        f.clock.advance(Millis(1000));
        QVERIFY(test::waitFor(reply));
        QCOMPARE(test::failureOf<ApiError>(reply)->kind(), ApiError::Kind::receiveTimeout);
        // A time-out is not a broken connection: the read is not repeated.
        QTest::qWait(50);
        QCOMPARE(f.server.count("GET", f.route("/slow/")), 1);
    }

    void stalledUploadEndsWithASendTimeout() {
        test::BackendFixture f;
        // The server stops reading this route's body, so a 48 MiB upload stalls once the socket
        // buffers fill.
        f.server.stopReadingAt(f.route("/upload/"));
        MultipartForm form;
        form.addBytes("media", QByteArray(48 * 1024 * 1024, 'u'), "big.bin");
        qint64 sent = 0;
        auto reply = f.api.uploadMultipart(f.url("/upload/"), form,
                                           [&](qint64 done, qint64) { sent = done; });
        QTRY_COMPARE(f.server.count("POST", f.route("/upload/")), 1);
        // Wait until the socket buffers are full and nothing moves any more.
        for (int still = 0; still < 2;) {
            const qint64 before = sent;
            QTest::qWait(300);
            // Any progress resets the counter; the loop ends after two quiet 300 ms windows in a
            // row.
            still = sent == before ? still + 1 : 0;
        }
        // Less than the whole form went out, which shows the send stalled rather than finished.
        QVERIFY(sent < 48 * 1024 * 1024);
        // The send limit lies between 299 and 300 seconds of fixture clock time, and it yields
        // sendTimeout rather than receiveTimeout.
        f.clock.advance(Millis(299000));
        QTest::qWait(20);
        QVERIFY(!reply.isFinished());
        f.clock.advance(Millis(1000));
        QVERIFY(test::waitFor(reply));
        QCOMPARE(test::failureOf<ApiError>(reply)->kind(), ApiError::Kind::sendTimeout);
    }

    void connectionRefusedIsAConnectionError() {
        test::BackendFixture f;
        // The origin is switched after the fixture is built; the call must fail as
        // connectionError, not as a time-out or a response error.
        ApiConfig::setOrigin(test::unreachableOrigin());
        auto reply = f.api.post(f.url("/x/"), obj({{"a", 1}}));
        QVERIFY(test::waitFor(reply));
        QCOMPARE(test::failureOf<ApiError>(reply)->kind(), ApiError::Kind::connectionError);
    }

    void multipartUploadReportsProgress() {
        test::BackendFixture f;
        f.signIn();
        QTemporaryFile file;
        QVERIFY(file.open());
        const QByteArray content(300 * 1024, 'z');
        file.write(content);
        file.flush();
        f.server.script("POST", f.route("/upload/"), {HttpReply::json(201, obj({{"id", 3}}))});
        qint64 lastSent = -1, lastTotal = -1;
        // The caption's quotes must appear raw in its part, and the file part carries the given
        // file name, not the temporary file's.
        MultipartForm form;
        form.addField("caption", "a \"quoted\" caption")
            .addFile("media", file.fileName(), "photo.png");
        auto reply = f.api.uploadMultipart(f.url("/upload/"), form, [&](qint64 sent, qint64 total) {
            // Progress must never go backwards.
            QVERIFY(sent >= lastSent);
            lastSent = sent;
            lastTotal = total;
        });
        QVERIFY(test::waitFor(reply));
        QCOMPARE(reply.result().status, 201);
        const auto r = f.server.requestsTo(f.route("/upload/")).first();
        QCOMPARE(r.header("authorization"), QByteArray("Bearer acc-1"));
        QVERIFY(r.header("content-type").startsWith("multipart/form-data; boundary="));
        QVERIFY(r.body.contains("name=\"caption\"\r\n\r\na \"quoted\" caption\r\n"));
        QVERIFY(
            r.body.contains("name=\"media\"; filename=\"photo.png\"\r\n\r\n" + content + "\r\n"));
        // total exceeds the file size by the part headers and boundaries. The last report equals
        // the exact body size the server received.
        QVERIFY(lastTotal > content.size());
        QCOMPARE(lastSent, lastTotal);
        QCOMPARE(lastTotal, qint64(r.body.size()));
    }

    // A 401 on an upload triggers renewal, and then the whole multipart body is sent again, not
    // just a tail of it.
    void uploadIsRepeatedInFullAfterRenewal() {
        test::BackendFixture f;
        f.signIn();
        f.server.script("POST", f.route("/auth/token/refresh/"), {refreshOk("acc-2")});
        f.server.on("POST", f.route("/upload/"), protectedBy("acc-2"));
        MultipartForm form;
        form.addBytes("screenshot", QByteArray(1000, 's'), "shot.png", "image/png");
        auto reply = f.api.uploadMultipart(f.url("/upload/"), form);
        QVERIFY(test::waitFor(reply));
        QCOMPARE(reply.result().status, 200);
        const auto uploads = f.server.requestsTo(f.route("/upload/"));
        QCOMPARE(uploads.size(), 2);
        QVERIFY(uploads[1].body.contains(QByteArray(1000, 's')));
    }

    void redirectsAreFollowed_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("301") << 301;
        QTest::newRow("302") << 302;
        QTest::newRow("307") << 307;
        QTest::newRow("308") << 308;
    }
    void redirectsAreFollowed() {
        QFETCH(int, status);
        test::BackendFixture f;
        HttpReply moved = HttpReply::raw(status, "", "text/plain");
        moved.headers.append(std::pair<QByteArray, QByteArray>("Location", "/media/real.bin"));
        // Media paths are scripted as plain paths, matching mediaUrl(), which joins them to the
        // origin and not to the REST base.
        f.server.script("GET", "/media/old.bin", {moved});
        f.server.script("GET", "/media/real.bin",
                        {HttpReply::raw(200, "payload", "application/octet-stream")});
        const QString target = f.dir.filePath("real.bin");
        auto reply = f.api.download(ApiConfig::mediaUrl("/media/old.bin"), target);
        QVERIFY(test::waitFor(reply));
        // The target holds the redirect target's body, and that path is fetched exactly once.
        QVERIFY(!test::failureOf<ApiError>(reply));
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("payload"));
        QCOMPARE(f.server.count("GET", "/media/real.bin"), 1);
    }

    void redirectElsewhereDropsTheToken() {
        test::BackendFixture f;
        f.signIn();
        test::TestHttpServer other;
        QVERIFY(other.listen());
        other.script("GET", "/x", {HttpReply::json(200, {{"ok", true}})});
        HttpReply moved = HttpReply::raw(302, "", "text/plain");
        // The new address has the same host but another port, so it is another origin. The first
        // hop carries the bearer token, and the hop to other must not.
        moved.headers.append(std::pair<QByteArray, QByteArray>(
            "Location", (QStringLiteral("http://localhost:%1/x").arg(other.port())).toUtf8()));
        f.server.script("GET", f.route("/moved/"), {moved});
        auto reply = f.api.get(f.url("/moved/"));
        QVERIFY(test::waitFor(reply));
        QCOMPARE(reply.result().object().value("ok").toBool(), true);
        QCOMPARE(f.server.requestsTo(f.route("/moved/")).first().header("authorization"),
                 QByteArray("Bearer acc-1"));
        QVERIFY(!other.requestsTo("/x").first().headers.contains("authorization"));
    }

    void downloadLandsOnlyWhenComplete_data() {
        QTest::addColumn<HttpReply>("answer");
        QTest::addColumn<bool>("ok");
        QTest::newRow("complete") << HttpReply::raw(200, QByteArray(200000, 'd'), "video/mp4")
                                  << true;
        QTest::newRow("not found") << HttpReply::json(404, obj({{"detail", "gone"}})) << false;
        QTest::newRow("dropped") << HttpReply::broken(Fault::closeMidHeader) << false;
    }
    void downloadLandsOnlyWhenComplete() {
        QFETCH(HttpReply, answer);
        QFETCH(bool, ok);
        test::BackendFixture f;
        f.signIn();
        f.server.script("GET", "/media/v.mp4", {answer});
        // The target lies in a downloads folder that may not exist yet.
        const QString target = f.dir.filePath("downloads/v.mp4");
        qint64 received = 0;
        auto reply = f.api.download(ApiConfig::mediaUrl("/media/v.mp4"), target,
                                    [&](qint64 done, qint64) { received = done; });
        QVERIFY(test::waitFor(reply));
        // Media is served to anyone holding the address: no token goes with it.
        QVERIFY(!f.server.requestsTo("/media/v.mp4").first().headers.contains("authorization"));
        // The file appears only after a complete 200; a 404 or a dropped connection leaves it
        // absent.
        QCOMPARE(QFileInfo::exists(target), ok);
        // Counting every file in the folder also shows that no partial or temporary file is left
        // behind on failure.
        QCOMPARE(QDir(f.dir.filePath("downloads")).entryList(QDir::Files).size(), ok ? 1 : 0);
        if (ok) {
            // On success the future's result is the target path, and progress reached the full
            // 200000 bytes.
            QCOMPARE(reply.result(), target);
            QCOMPARE(QFileInfo(target).size(), 200000);
            QCOMPARE(received, 200000);
        } else {
            QVERIFY(test::failureOf<ApiError>(reply));
        }
    }
};

QTEST_GUILESS_MAIN(TestApiService)
#include "tst_api_service.moc"
