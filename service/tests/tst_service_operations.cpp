/*
 * Exercises the service's operator-facing features end to end: admin commands and the demo seeder
 * are called directly against a ServiceFixture's context, and their effects are then checked
 * through the REST API. The built program is also started as a child process to check its
 * subcommands, argument errors, start-up output, SIGTERM shutdown and TLS serving. Most tests
 * build their own fixture or temporary data directory, so no stored state carries from one test
 * function to the next. The helper run starts the program, waits up to a minute for it to finish
 * and returns only its standard output.
 */
#include "admin_commands.h"
#include "demo_seeder.h"
#include "service_fixture.h"

#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslError>
#include <QSslSocket>
#include <QTest>
#include <csignal>

// Alerts, the version answer, bug reports, the demo seed and the program itself: its
// subcommands, start-up, TLS and shutdown.
class TestServiceOperations : public QObject {
    Q_OBJECT

    static QString program() { return QStringLiteral(SELVARIN_SERVICE_PATH); }

    // Blocks for up to 60 s. Only standard output is returned, because QProcess keeps stderr on a
    // separate channel by default. The exit code is written only when the caller passes a pointer.
    static QString run(const QStringList& args, int* exitCode = nullptr) {
        QProcess p;
        p.start(program(), args);
        p.waitForFinished(60000);
        if (exitCode)
            *exitCode = p.exitCode();
        return QString::fromUtf8(p.readAllStandardOutput());
    }

private slots:
    // Alerts posted to the "acme" workspace reach both of its members but never eve's workspace.
    // Each reader keeps their own read marks, so one reader's read leaves the other's unread count
    // untouched.
    void alertsArePerWorkspaceAndPerReader() {
        ServiceFixture f;
        QVERIFY(f.ok());
        const auto ann = f.signUp("acme", "ann@acme.test");
        const auto bob = f.addColleague(ann, "bob@acme.test", "Bob");
        const auto eve = f.signUp("evil", "eve@evil.test");
        QString text;
        QTextStream out(&text);
        QVERIFY(AdminCommands::postAlert(f.ctx(), "acme", "Maintenance", "Tonight 22:00", out));
        QVERIFY(AdminCommands::postAlert(f.ctx(), "acme", "Holiday", "Office closed", out));
        // An unknown workspace slug makes postAlert return false rather than creating anything.
        QVERIFY(!AdminCommands::postAlert(f.ctx(), "nope", "x", "y", out));

        // Results come newest first: "Holiday" was posted second and sits at index 0, so list[1]
        // is "Maintenance".
        const auto list =
            f.get("/api/v1/notifications/", ann.access).json().value("results").toArray();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0].toObject().value("title").toString(), QString("Holiday"));
        QCOMPARE(list[0].toObject().value("is_read").toBool(), false);
        // Eve belongs to a different workspace, so her list is empty.
        QCOMPARE(
            f.get("/api/v1/notifications/", eve.access).json().value("results").toArray().size(),
            0);
        QCOMPARE(f.get("/api/v1/notifications/unread-count/", ann.access)
                     .json()
                     .value("unread_count")
                     .toInt(),
                 2);

        // Marks the older alert read: 2 unread becomes 1 for ann, while bob's count stays 2.
        const qint64 first = list[1].toObject().value("id").toInteger();
        QCOMPARE(f.post(QStringLiteral("/api/v1/notifications/%1/read/").arg(first), {}, ann.access)
                     .status,
                 200);
        QCOMPARE(f.get("/api/v1/notifications/unread-count/", ann.access)
                     .json()
                     .value("unread_count")
                     .toInt(),
                 1);
        // Reading is per person.
        QCOMPARE(f.get("/api/v1/notifications/unread-count/", bob.access)
                     .json()
                     .value("unread_count")
                     .toInt(),
                 2);
        // An alert outside the caller's workspace answers 404, the same as one that does not
        // exist.
        QCOMPARE(f.post(QStringLiteral("/api/v1/notifications/%1/read/").arg(first), {}, eve.access)
                     .status,
                 404);
        // read-all clears the rest, so ann's count goes from 1 to 0.
        QCOMPARE(f.post("/api/v1/notifications/read-all/", {}, ann.access).status, 200);
        QCOMPARE(f.get("/api/v1/notifications/unread-count/", ann.access)
                     .json()
                     .value("unread_count")
                     .toInt(),
                 0);
    }

    // With no stored answer nothing is offered. Once setVersion stores build 27, a client on build
    // 26 is told to update and a client on build 27 is not.
    void versionCheckFollowsTheOperatorsAnswer() {
        ServiceFixture f;
        QVERIFY(f.ok());
        const QString path = "/api/v1/app/check-version/?platform=windows&current_build=26";
        const auto none = f.get(path);
        QCOMPARE(none.status, 200);
        QCOMPARE(none.json().value("update_available").toBool(), false);

        QString text;
        QTextStream out(&text);
        AdminCommands::VersionAnswer v;
        v.build = 27;
        v.version = "1.0.26";
        v.downloadUrl = "https://downloads.example.test/selvarin-setup.exe";
        v.force = true;
        // 3 * 1024 * 1024 bytes is reported as file_size_mb 3.0, so the size is divided by 1024
        // twice.
        v.fileSize = 3 * 1024 * 1024;
        QVERIFY(AdminCommands::setVersion(f.ctx(), v, out));
        const auto newer = f.get(path).json();
        QCOMPARE(newer.value("update_available").toBool(), true);
        QCOMPARE(newer.value("force_update").toBool(), true);
        QCOMPARE(newer.value("latest_version").toString(), QString("1.0.26"));
        QCOMPARE(newer.value("latest_build").toInt(), 27);
        QCOMPARE(newer.value("download_url").toString(), v.downloadUrl);
        QCOMPARE(newer.value("file_size_mb").toDouble(), 3.0);
        // At the latest build, force_update is false even though the stored answer has force set.
        // Forcing only accompanies an offered update.
        const auto current =
            f.get("/api/v1/app/check-version/?platform=windows&current_build=27").json();
        QCOMPARE(current.value("update_available").toBool(), false);
        QCOMPARE(current.value("force_update").toBool(), false);
        // A non-numeric current_build is refused with 400 rather than treated as zero.
        QCOMPARE(f.get("/api/v1/app/check-version/?current_build=abc").status, 400);

        // setVersion refuses a download URL with the file scheme and returns false.
        v.downloadUrl = "file:///etc/passwd";
        QVERIFY(!AdminCommands::setVersion(f.ctx(), v, out));
    }

    // A report can be sent as a JSON body or as multipart form data with a screenshot. The
    // reporter's list shows both, with display labels and defaults filled in, and other users
    // never see them.
    void bugReportsAsJsonOrWithAScreenshot() {
        ServiceFixture f;
        QVERIFY(f.ok());
        const auto ann = f.signUp("acme", "ann@acme.test");
        const auto bob = f.addColleague(ann, "bob@acme.test", "Bob");
        const auto json =
            f.post("/api/v1/reports/submit/",
                   {{"category", "feature"}, {"subject", "Dark mode"}, {"description", "Please"}},
                   ann.access);
        QCOMPARE(json.status, 201);
        const QByteArray png =
            QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPh"
                                   "fDwAChwGA60e6kgAAAABJRU5ErkJggg==");
        // The screenshot part carries a Windows-style client path as its file name. The stored
        // screenshot_url must still start with /media/.
        const auto multi = f.upload("/api/v1/reports/submit/",
                                    {{"category", "", "bug", false},
                                     {"subject", "", "Crash", false},
                                     {"description", "", "On start", false},
                                     {"screenshot", "C:\\Users\\ann\\shot.png", png}},
                                    ann.access);
        QCOMPARE(multi.status, 201);
        // Newest first, so the multipart "Crash" report is at index 0 and the JSON "Dark mode"
        // report is at index 1.
        const auto mine =
            f.get("/api/v1/reports/my/", ann.access).json().value("reports").toArray();
        QCOMPARE(mine.size(), 2);
        const auto crash = mine[0].toObject();
        QCOMPARE(crash.value("subject").toString(), QString("Crash"));
        QCOMPARE(crash.value("status").toString(), QString("open"));
        QCOMPARE(crash.value("status_display").toString(), QString("Open"));
        // No priority was sent, so these values show the defaults: status "open", priority
        // "Medium".
        QCOMPARE(crash.value("priority_display").toString(), QString("Medium"));
        QCOMPARE(crash.value("category_display").toString(), QString("Bug Report"));
        QVERIFY(crash.value("screenshot_url").toString().startsWith("/media/"));
        // admin_notes is null, not an empty string, on a fresh report.
        QVERIFY(crash.value("admin_notes").isNull());
        QCOMPARE(mine[1].toObject().value("category_display").toString(),
                 QString("Feature Request"));
        // Bob shares ann's workspace but sees only his own reports.
        QCOMPARE(f.get("/api/v1/reports/my/", bob.access).json().value("reports").toArray().size(),
                 0);

        // A subject of only spaces counts as missing and gives 400.
        QCOMPARE(
            f.post("/api/v1/reports/submit/", {{"subject", "  "}, {"description", "x"}}, ann.access)
                .status,
            400);
        // A category outside the known set, such as "rant", gives 400.
        QCOMPARE(f.post("/api/v1/reports/submit/",
                        {{"subject", "x"}, {"description", "x"}, {"category", "rant"}}, ann.access)
                     .status,
                 400);
        // A screenshot of 5 MiB plus one byte is refused with 413.
        QCOMPARE(f.upload("/api/v1/reports/submit/",
                          {{"subject", "", "Big", false},
                           {"description", "", "x", false},
                           {"screenshot", "big.png", QByteArray(5 * 1024 * 1024 + 1, 'x')}},
                          ann.access)
                     .status,
                 413);
        // Without an access token the submit endpoint answers 401.
        QCOMPARE(f.post("/api/v1/reports/submit/", {{"subject", "x"}, {"description", "x"}}).status,
                 401);
    }

    // Only the caller and the callee may join or end a call. Carl is a colleague in the same
    // workspace and still gets 404.
    void callEndpointsKeepToTheTwoParties() {
        ServiceFixture f;
        QVERIFY(f.ok());
        const auto ann = f.signUp("acme", "ann@acme.test");
        const auto bob = f.addColleague(ann, "bob@acme.test", "Bob");
        const auto carl = f.addColleague(ann, "carl@acme.test", "Carl");
        const auto init =
            f.post("/api/v1/chat/calls/initiate/", {{"callee_id", bob.id}}, ann.access).json();
        const QString room = init.value("room_name").toString();
        // The media URL in the answer is taken from the service configuration.
        QCOMPARE(init.value("livekit_url").toString(), f.ctx().config.mediaRoomUrl);
        QCOMPARE(f.post("/api/v1/chat/calls/join/", {{"room_name", room}}, carl.access).status,
                 404);
        QCOMPARE(f.post(QStringLiteral("/api/v1/chat/calls/%1/end/")
                            .arg(init.value("call_id").toInteger()),
                        {{"rejected", true}}, carl.access)
                     .status,
                 404);
        // The callee ends the call with rejected set to true, and the call's status becomes
        // "rejected".
        QCOMPARE(f.post(QStringLiteral("/api/v1/chat/calls/%1/end/")
                            .arg(init.value("call_id").toInteger()),
                        {{"rejected", true}}, bob.access)
                     .json()
                     .value("status")
                     .toString(),
                 QString("rejected"));
        // Once the call has ended, joining its room answers 410.
        QCOMPARE(f.post("/api/v1/chat/calls/join/", {{"room_name", room}}, bob.access).status, 410);
        // Calling yourself is refused with 400.
        QCOMPARE(f.post("/api/v1/chat/calls/initiate/", {{"callee_id", ann.id}}, ann.access).status,
                 400);
        const auto missed =
            f.post("/api/v1/chat/calls/initiate/", {{"callee_id", bob.id}}, ann.access).json();
        // The caller hangs up a ringing call with rejected set to false. Bob's log then shows it
        // as "missed", newest first, with a null duration.
        f.post(
            QStringLiteral("/api/v1/chat/calls/%1/end/").arg(missed.value("call_id").toInteger()),
            {{"rejected", false}}, ann.access);
        const auto logs = f.get("/api/v1/chat/calls/logs/?limit=50&offset=0", bob.access)
                              .json()
                              .value("logs")
                              .toArray();
        QCOMPARE(logs.size(), 2);
        QCOMPARE(logs[0].toObject().value("status").toString(), QString("missed"));
        QVERIFY(logs[0].toObject().value("duration").isNull());
        // Carl took part in neither call, so his log is empty.
        QCOMPARE(
            f.get("/api/v1/chat/calls/logs/", carl.access).json().value("logs").toArray().size(),
            0);
    }

    // The first run creates the demo accounts with the given password and prints them. A second
    // run with another password reports "already present", lists the same colleagues and changes
    // neither passwords nor groups.
    void demoSeedRunsOnce() {
        ServiceFixture f;
        QVERIFY(f.ok());
        QString first;
        QTextStream out(&first);
        QVERIFY(DemoSeeder::seed(f.ctx(), "demo-pass-1", out));
        // Counts the colleague lines in the first run's output. At least four are expected, and
        // the second run must print the same number.
        const int colleagues = int(first.count("demo colleague: "));
        QVERIFY(colleagues >= 4);
        QVERIFY(first.contains("password: demo-pass-1"));
        const auto ada = f.login("ada@demo.selvarin.test", "demo-pass-1");
        QVERIFY(!ada.access.isEmpty());
        const int groups =
            f.get("/api/v1/chat/groups/", ada.access).json().value("groups").toArray().size();
        QVERIFY(groups >= 2);
        QVERIFY(!f.get("/api/v1/chat/contacts/", ada.access)
                     .json()
                     .value("contacts")
                     .toArray()
                     .isEmpty());

        QString second;
        QTextStream again(&second);
        QVERIFY(DemoSeeder::seed(f.ctx(), "other-pass-2", again));
        QVERIFY(second.contains("already present"));
        QCOMPARE(int(second.count("demo colleague: ")), colleagues);
        // The second password is not applied: logging in with it gives an empty access token.
        QVERIFY(f.login("ada@demo.selvarin.test", "other-pass-2").access.isEmpty());
        QCOMPARE(f.get("/api/v1/chat/groups/", ada.access).json().value("groups").toArray().size(),
                 groups);
    }

    // All runs share one temporary data directory, so the version stored by set-version is what
    // the later server run answers with.
    void programServesSubcommandsAndStopsOnSigterm() {
        QTemporaryDir dir;
        int code = -1;
        const QString seeded = run({"--data", dir.path(), "--seed-demo", "post-alert",
                                    "--workspace", "demo", "--title", "t", "--body", "b"},
                                   &code);
        // A subcommand runs alone: without the demo workspace the alert has nowhere to go.
        QCOMPARE(code, 1);
        QVERIFY(seeded.contains("no workspace"));
        // set-version writes build 30 and version "1.1.0" into the data directory, prints
        // something and exits 0.
        QCOMPARE(
            run({"--data", dir.path(), "set-version", "--build", "30", "--app-version", "1.1.0"},
                &code)
                .isEmpty(),
            false);
        QCOMPARE(code, 0);
        // An unparsable --listen value exits with code 2, and the printed message names the
        // option.
        QCOMPARE(run({"--data", dir.path(), "--listen", "nonsense"}, &code).contains("--listen"),
                 true);
        QCOMPARE(code, 2);

        QProcess p;
        p.setProcessChannelMode(QProcess::SeparateChannels);
        // Port 0 lets the system choose a free port. The program then prints the real port in its
        // "listening on" line.
        p.start(program(), {"--data", dir.path(), "--listen", "127.0.0.1:0", "--seed-demo",
                            "--demo-password", "pw-123456"});
        QVERIFY(p.waitForStarted());
        QString out;
        QRegularExpression listening("listening on http://127.0.0.1:(\\d+)");
        // readAllStandardOutput drains the buffer, so each poll appends to out before matching.
        // The comma expression lets QTRY retry the read until the line appears or 30 s pass.
        QTRY_VERIFY_WITH_TIMEOUT(
            (out += QString::fromUtf8(p.readAllStandardOutput()), listening.match(out).hasMatch()),
            30000);
        QVERIFY(out.contains("demo colleague: ada@demo.selvarin.test"));
        QVERIFY(out.contains("password: pw-123456"));
        // The port taken from the printed line is used to reach the running service directly.
        const int port = listening.match(out).captured(1).toInt();
        QNetworkAccessManager nam;
        QNetworkReply* reply = nam.get(QNetworkRequest(
            QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1/app/check-version/?current_build=26")
                     .arg(port))));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 5000);
        // The running server answers with the "1.1.0" stored by the earlier set-version run.
        QCOMPARE(
            QJsonDocument::fromJson(reply->readAll()).object().value("latest_version").toString(),
            QString("1.1.0"));
        // The reply belongs to the caller and is deleted by hand.
        delete reply;
        // The logs name paths and ids, never secrets.
        const QByteArray logs = p.readAllStandardError();
        QVERIFY(!logs.contains("pw-123456"));

        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
    }

    // openssl creates a one-day self-signed certificate for 127.0.0.1. The test is skipped when
    // the tool is absent or fails.
    void servesTlsWhenGivenACertificate() {
        QTemporaryDir dir;
        const QString cert = dir.filePath("cert.pem");
        const QString key = dir.filePath("key.pem");
        QProcess ssl;
        ssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                              "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1"});
        if (!ssl.waitForFinished(30000) || ssl.exitCode() != 0)
            QSKIP("openssl is not available to make a test certificate");
        // The fixture accepts a callback that edits its ServiceConfig before the service starts,
        // here to set the TLS certificate and key files.
        ServiceFixture f([&](ServiceConfig& c) {
            c.tlsCertFile = cert;
            c.tlsKeyFile = key;
        });
        // QVERIFY2 prints the fixture's start-up error if the service fails to start with these
        // files.
        QVERIFY2(f.ok(), qPrintable(f.error()));
        QNetworkAccessManager nam;
        QNetworkRequest req(
            QUrl(QStringLiteral("https://127.0.0.1:%1/api/v1/app/check-version/").arg(f.port())));
        QNetworkReply* reply = nam.get(req);
        reply->ignoreSslErrors(); // self-signed for the test
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        delete reply;

        QWebSocket ws;
        // The self-signed certificate raises SSL errors on every handshake. This handler ignores
        // them for this socket so the handshake can finish.
        connect(&ws, &QWebSocket::sslErrors, &ws,
                [&ws](const QList<QSslError>&) { ws.ignoreSslErrors(); });
        ws.open(QUrl(QStringLiteral("wss://127.0.0.1:%1/ws/chat/?token=bad").arg(f.port())));
        // A bad token is refused after the TLS and WebSocket handshakes succeed.
        QSignalSpy closed(&ws, &QWebSocket::disconnected);
        QVERIFY(closed.wait(10000));
        // The service closes the socket with the policy-violation close code instead of failing
        // the handshake.
        QCOMPARE(ws.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    }
};

// QTEST_GUILESS_MAIN runs the slots with a QCoreApplication event loop, which networking and QTRY
// polling need.
QTEST_GUILESS_MAIN(TestServiceOperations)
#include "tst_service_operations.moc"
