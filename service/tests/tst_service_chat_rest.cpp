/*
 * Exercises the chat REST API of a running service end to end. Each test gets a fresh
 * ServiceFixture, built in init with a 64 KiB upload limit and torn down in cleanup. Messages and
 * groups are often seeded straight through the fixture's stores, with the store helper or
 * groups->create, and then read back over HTTP with an access token, so the checks cover what the
 * API reads from storage. ann, bob and carl share one workspace while eve signs up in another, so
 * each test can compare what a colleague sees with what an outsider sees. Some tests also open
 * live sockets or raw TCP connections to check events and connection handling.
 */
#include "database.h"
#include "group_store.h"
#include "message_store.h"
#include "service_fixture.h"

#include <QNetworkReply>
#include <QTcpSocket>
#include <QTest>

// The chat REST interface: users, contacts, history pages, read marks, media, shared media,
// forwarding, search, and the walls between workspaces.
class TestServiceChatRest : public QObject {
    Q_OBJECT

    std::unique_ptr<ServiceFixture> f;
    // Refreshed by init before every test, so ids and tokens never carry over from one test to the
    // next.
    TestUser ann, bob, carl, eve;

    // Writes a direct message into the message store without going through HTTP and returns the
    // new row's id; the workspace is taken from the sender.
    qint64 store(const TestUser& from, const TestUser& to, const QString& text) {
        NewMessage m;
        m.workspaceId = from.workspaceId;
        m.senderId = from.id;
        m.receiverId = to.id;
        m.content = text;
        return f->ctx().messages->create(m)->value("id").toLongLong();
    }

    // Collects message ids from a JSON page in the order the server sent them, so a page can be
    // compared with a slice of the list of stored ids.
    static QList<qint64> ids(const QJsonArray& messages) {
        QList<qint64> out;
        for (const auto& m : messages)
            out.append(m.toObject().value("id").toInteger());
        return out;
    }

    // Fixed image bytes used as upload content; the service must classify them as an image and
    // serve them back byte for byte.
    QByteArray png() {
        return QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk"
                                      "YPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==");
    }

private slots:
    void init() {
        // The 64 KiB upload limit is what uploadsAreValidated measures its oversized bodies
        // against.
        f = std::make_unique<ServiceFixture>(
            [](ServiceConfig& c) { c.uploadLimitBytes = 64 * 1024; });
        QVERIFY(f->ok());
        ann = f->signUp("acme", "ann@acme.test");
        bob = f->addColleague(ann, "bob@acme.test", "Bob");
        carl = f->addColleague(ann, "carl@acme.test", "Carl");
        // eve signs up on her own rather than being added by ann, so she lands in a separate
        // workspace.
        eve = f->signUp("evil", "eve@evil.test");
        QVERIFY(ann.id && bob.id && carl.id && eve.id);
    }
    void cleanup() { f.reset(); }

    // The list must hold exactly the three acme users and not eve; the ids are sorted because the
    // response order is not under test.
    void usersListsOnlyTheWorkspace() {
        const auto r = f->get("/api/v1/users/", ann.access);
        QCOMPARE(r.status, 200);
        QList<qint64> seen;
        for (const auto& u : r.json().value("users").toArray())
            seen.append(u.toObject().value("id").toInteger());
        std::sort(seen.begin(), seen.end());
        QCOMPARE(seen, (QList<qint64>{ann.id, bob.id, carl.id}));
        const auto detail = f->get(QStringLiteral("/api/v1/users/%1/").arg(bob.id), ann.access);
        QCOMPARE(detail.status, 200);
        QCOMPARE(detail.json().value("user").toObject().value("email").toString(),
                 QString("bob@acme.test"));
    }

    void historyPagesGoBackwardsOldestFirst() {
        QList<qint64> all;
        // Odd i stores ann to bob and even i stores bob to ann, so senders alternate and the last
        // message, i = 119, is from ann.
        for (int i = 0; i < 120; ++i)
            all.append(store(i % 2 ? ann : bob, i % 2 ? bob : ann, QStringLiteral("m%1").arg(i)));
        const QString base = QStringLiteral("/api/v1/chat/conversations/%1/messages/").arg(bob.id);
        const auto first = f->get(base + "?limit=50", ann.access).json();
        // With 120 messages and limit 50, the newest page is all[70..119], returned oldest first,
        // and has_more is true because 70 older messages remain.
        QCOMPARE(ids(first.value("messages").toArray()), all.mid(70));
        QCOMPARE(first.value("has_more").toBool(), true);
        const auto second =
            f->get(base + QStringLiteral("?limit=50&before_id=%1").arg(all[70]), ann.access).json();
        // before_id is exclusive: paging before all[70] gives the 50 messages all[20..69].
        QCOMPARE(ids(second.value("messages").toArray()), all.mid(20, 50));
        QCOMPARE(second.value("has_more").toBool(), true);
        const auto last =
            f->get(base + QStringLiteral("?limit=50&before_id=%1").arg(all[20]), ann.access).json();
        QCOMPARE(ids(last.value("messages").toArray()), all.mid(0, 20));
        // Only 20 messages precede all[20], so the final page is short and has_more turns false.
        QCOMPARE(last.value("has_more").toBool(), false);

        const auto around =
            f->get(base + QStringLiteral("?around_id=%1&limit=10").arg(all[60]), ann.access).json();
        const auto window = ids(around.value("messages").toArray());
        QVERIFY(window.contains(all[60]));
        QCOMPARE(window.size(), 10);
        // all.mid(0, 10) cannot contain all[60], so this passes only when all[60] sits at position
        // 5, making the window all[55..64]: five older messages, the target and four newer ones.
        QCOMPARE(window, all.mid(window.indexOf(all[60]) == 5 ? 55 : 0, 10));
        QCOMPARE(around.value("has_more_before").toBool(), true);
        QCOMPARE(around.value("has_more_after").toBool(), true);
        const auto newest =
            f->get(base + QStringLiteral("?around_id=%1&limit=10").arg(all.last()), ann.access)
                .json();
        // Nothing is newer than the last message, so has_more_after is false and the window ends
        // on it.
        QCOMPARE(newest.value("has_more_after").toBool(), false);
        QCOMPARE(ids(newest.value("messages").toArray()).last(), all.last());

        // The message shape the client reads.
        const auto m = first.value("messages").toArray().last().toObject();
        // The last entry of the first page is all[119], which ann sent, so under ann's token it is
        // marked as hers.
        QCOMPARE(m.value("sender").toObject().value("id").toInteger(), ann.id);
        QCOMPARE(m.value("is_mine").toBool(), true);
        QCOMPARE(m.value("status").toString(), QString("sent"));
        // created_at must be a UTC timestamp ending in 'Z'.
        QVERIFY(m.value("created_at").toString().endsWith('Z'));
    }

    // Each row is appended after the '?' of the history URL and must be refused with 400 and a
    // non-empty detail.
    void badPageParametersAreRefused_data() {
        QTest::addColumn<QString>("query");
        QTest::newRow("zero limit") << "limit=0";
        QTest::newRow("huge limit") << "limit=100000";
        QTest::newRow("text limit") << "limit=ten";
        QTest::newRow("negative before") << "before_id=-3";
    }
    void badPageParametersAreRefused() {
        QFETCH(QString, query);
        const auto r =
            f->get(QStringLiteral("/api/v1/chat/conversations/%1/messages/?").arg(bob.id) + query,
                   ann.access);
        QCOMPARE(r.status, 400);
        QVERIFY(!r.detail().isEmpty());
    }

    // bob sends two messages to ann, then ann sends one to carl, which makes carl's conversation
    // the newest and leaves bob's with two unread.
    void contactsCarryLastMessageUnreadAndActivity() {
        store(bob, ann, "first from bob");
        store(bob, ann, "second from bob");
        store(ann, carl, "to carl");
        const auto contacts =
            f->get("/api/v1/chat/contacts/", ann.access).json().value("contacts").toArray();
        QCOMPARE(contacts.size(), 2);
        const auto top = contacts[0].toObject(); // most recent conversation first
        QCOMPARE(top.value("user").toObject().value("id").toInteger(), carl.id);
        // ann wrote the message to carl herself, so nothing in that conversation is unread for
        // her.
        QCOMPARE(top.value("unread").toInt(), 0);
        const auto withBob = contacts[1].toObject();
        QCOMPARE(withBob.value("unread").toInt(), 2);
        QCOMPARE(withBob.value("last_message").toObject().value("content").toString(),
                 QString("second from bob"));
        QVERIFY(!withBob.value("last_at").toString().isEmpty());

        const auto read = f->post(QStringLiteral("/api/v1/chat/conversations/%1/read/").arg(bob.id),
                                  {}, ann.access);
        QCOMPARE(read.status, 200);
        // The read mark reports how many of bob's messages it flipped, both of them, and the next
        // contacts call shows bob's unread back at 0.
        QCOMPARE(read.json().value("marked").toInt(), 2);
        const auto after =
            f->get("/api/v1/chat/contacts/", ann.access).json().value("contacts").toArray();
        QCOMPARE(after[1].toObject().value("unread").toInt(), 0);
    }

    // Each row is a request eve makes against ann's data; %ANN% and %GROUP% are replaced with real
    // ids in the test body, in the path and, for the call row, in the JSON body.
    void anotherWorkspaceIsInvisible_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("user detail") << QByteArray("GET") << "/api/v1/users/%ANN%/" << QByteArray();
        QTest::newRow("history") << QByteArray("GET")
                                 << "/api/v1/chat/conversations/%ANN%/messages/" << QByteArray();
        QTest::newRow("read mark")
            << QByteArray("POST") << "/api/v1/chat/conversations/%ANN%/read/" << QByteArray();
        QTest::newRow("shared media")
            << QByteArray("GET") << "/api/v1/chat/conversations/%ANN%/media/?type=image"
            << QByteArray();
        QTest::newRow("group info")
            << QByteArray("GET") << "/api/v1/chat/groups/%GROUP%/info/" << QByteArray();
        QTest::newRow("group history")
            << QByteArray("GET") << "/api/v1/chat/groups/%GROUP%/messages/" << QByteArray();
        QTest::newRow("group leave")
            << QByteArray("POST") << "/api/v1/chat/groups/%GROUP%/leave/" << QByteArray();
        QTest::newRow("search one conversation")
            << QByteArray("GET") << "/api/v1/chat/messages/search/?q=secret&user_id=%ANN%"
            << QByteArray();
        QTest::newRow("call") << QByteArray("POST") << "/api/v1/chat/calls/initiate/"
                              << QByteArray("{\"callee_id\":%ANN%}");
    }
    void anotherWorkspaceIsInvisible() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        store(ann, bob, "secret plans");
        const qint64 group =
            f->ctx().groups->create(ann.workspaceId, ann.id, "Core", "", false, {bob.id});
        // The placeholders can only be replaced here, after the group has been created and its id
        // is known.
        path.replace("%ANN%", QString::number(ann.id)).replace("%GROUP%", QString::number(group));
        body.replace("%ANN%", QByteArray::number(ann.id));
        const auto r = f->send(method, path, body, eve.access);
        // Every row must answer 404, the raw body must not contain the stored message text, and
        // eve's leave request must not change ann's membership.
        QCOMPARE(r.status, 404);
        QVERIFY(!r.raw.contains("secret"));
        QVERIFY(f->ctx().groups->isMember(group, ann.id));
    }

    // Four messages match "budg": two that ann sent, one between bob and carl, and one eve sent to
    // herself in her own workspace. Only ann's two may come back.
    void searchFindsOnlyWhatTheUserCanSee() {
        store(ann, bob, "quarterly budget review");
        store(bob, carl, "budget talk without ann");
        store(ann, carl, "budgeting for carl");
        {
            NewMessage m;
            m.workspaceId = eve.workspaceId;
            m.senderId = eve.id;
            m.receiverId = eve.id;
            m.content = "budget of evil";
            f->ctx().messages->create(m);
        }
        const auto all = f->get("/api/v1/chat/messages/search/?q=budg&limit=50", ann.access)
                             .json()
                             .value("results")
                             .toArray();
        QStringList texts;
        for (const auto& h : all)
            texts.append(h.toObject().value("content").toString());
        texts.sort();
        QCOMPARE(texts, (QStringList{"budgeting for carl", "quarterly budget review"}));
        // The first result is the message to carl, the later of ann's two, and it names the other
        // participant of the direct conversation.
        const auto hit = all[0].toObject();
        QCOMPARE(hit.value("conversation_type").toString(), QString("direct"));
        QCOMPARE(hit.value("other_user").toObject().value("id").toInteger(), carl.id);

        // user_id narrows the search to the direct conversation with that user, leaving only the
        // message to bob.
        const auto withBob =
            f->get(QStringLiteral("/api/v1/chat/messages/search/?q=budget&user_id=%1").arg(bob.id),
                   ann.access)
                .json()
                .value("results")
                .toArray();
        QCOMPARE(withBob.size(), 1);
        QCOMPARE(withBob[0].toObject().value("content").toString(),
                 QString("quarterly budget review"));
        // Query syntax in the text is taken literally.
        QCOMPARE(f->get("/api/v1/chat/messages/search/?q=%22budget%20OR%20*", ann.access).status,
                 200);
        // Leaving q out entirely is refused with 400.
        QCOMPARE(f->get("/api/v1/chat/messages/search/", ann.access).status, 400);
    }

    void searchFollowsEditsAndDeletions() {
        // Runs a search as ann and returns only the matched texts, in response order.
        auto search = [&](const QString& q) {
            QStringList texts;
            for (const auto& h : f->get("/api/v1/chat/messages/search/?q=" + q, ann.access)
                                     .json()
                                     .value("results")
                                     .toArray())
                texts.append(h.toObject().value("content").toString());
            return texts;
        };
        // draft will be edited and gone deleted; together with "alpha once", the index first holds
        // three alpha messages.
        const qint64 draft = store(ann, bob, "alpha draft");
        const qint64 gone = store(bob, ann, "alpha to be deleted");
        {
            // A repeated temp id stores nothing, so it must index nothing either.
            NewMessage m;
            m.workspaceId = ann.workspaceId;
            m.senderId = ann.id;
            m.receiverId = bob.id;
            m.content = "alpha once";
            m.tempId = "s-1";
            // Both calls must return a result, even though the second one, with the same tempId,
            // adds no row.
            QVERIFY(f->ctx().messages->create(m));
            m.content = "alpha twice";
            QVERIFY(f->ctx().messages->create(m));
        }
        // The three are alpha draft, alpha to be deleted and alpha once; "alpha twice" was never
        // stored.
        QCOMPARE(search("alpha").size(), 3);
        QVERIFY(f->ctx().messages->edit(draft, "beta final"));
        QVERIFY(f->ctx().messages->deleteForEveryone(gone));
        // After the edit and the delete for everyone, only the untouched message still matches
        // alpha, and the edited text is found under its new word.
        QCOMPARE(search("alpha"), QStringList{"alpha once"});
        QCOMPARE(search("beta"), QStringList{"beta final"});
        // The index holds exactly what the messages hold.
        QVERIFY(f->ctx().db->exec(
            "INSERT INTO messages_fts (messages_fts, rank) VALUES ('integrity-check', 1)"));
    }

    // The uploaded name carries backslashes and parent-directory steps; the stored name must be
    // generated, while the displayed name keeps only the last component.
    void mediaUploadStoresUnderAGeneratedName() {
        const auto r =
            f->upload(QStringLiteral("/api/v1/chat/conversations/%1/send-media/").arg(bob.id),
                      {{"media", "..\\..\\etc/passwd.png", png()}}, ann.access);
        QCOMPARE(r.status, 201);
        const auto m = r.json().value("message").toObject();
        const QString url = m.value("media_url").toString();
        QVERIFY(url.startsWith("/media/"));
        QVERIFY(!url.contains("passwd") && !url.contains(".."));
        // Only the last path component of the uploaded name survives as media_name.
        QCOMPARE(m.value("media_name").toString(), QString("passwd.png"));
        QCOMPARE(m.value("media_type").toString(), QString("image"));
        // Exactly one file lands in the media directory for this upload.
        QCOMPARE(QDir(f->dataDir() + "/media").entryList(QDir::Files).size(), 1);

        // Served by a plain GET, without credentials.
        const auto served = f->get(url);
        QCOMPARE(served.status, 200);
        QCOMPARE(served.raw, png());
        // An encoded slash that would climb out of the media directory answers 404, like any
        // unknown name.
        QCOMPARE(f->get("/media/..%2Fselvarin.db").status, 404);
        // A page uploaded as a "file" is never served for a browser to render.
        const auto page = f->upload(
            QStringLiteral("/api/v1/chat/conversations/%1/send-media/").arg(bob.id),
            {{"media", "page.html", "<html><script>alert(1)</script></html>"}}, ann.access);
        QCOMPARE(page.json().value("message").toObject().value("media_type").toString(),
                 QString("file"));
        // QNetworkAccessManager is used directly because this check needs the response headers,
        // which the fixture's get does not expose here.
        QNetworkAccessManager nam;
        QNetworkReply* reply = nam.get(QNetworkRequest(
            f->url(page.json().value("message").toObject().value("media_url").toString())));
        // The reply finishes on the event loop, so the test spins the loop for up to five seconds
        // before reading the headers.
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 5000);
        QCOMPARE(reply->header(QNetworkRequest::ContentTypeHeader).toString(),
                 QString("application/octet-stream"));
        QCOMPARE(reply->rawHeader("Content-Disposition"), QByteArray("attachment"));
        // The reply is a child of nam; deleting it here frees it now instead of when nam goes out
        // of scope.
        delete reply;
        // A name of the stored shape that was never stored also answers 404.
        QCOMPARE(f->get("/media/notAStoredName1234.png").status, 404);

        // bob asks for his conversation with ann, so the path carries ann's id; both the picture
        // and the page belong to that conversation.
        const auto images =
            f->get(QStringLiteral("/api/v1/chat/conversations/%1/media/?type=image&limit=60")
                       .arg(ann.id),
                   bob.access)
                .json()
                .value("items")
                .toArray();
        // type=image returns only the picture, and its URL matches the one from the upload.
        QCOMPARE(images.size(), 1);
        QCOMPARE(images[0].toObject().value("media_url").toString(), url);
        const auto files =
            f->get(QStringLiteral("/api/v1/chat/conversations/%1/media/?type=file").arg(ann.id),
                   bob.access)
                .json()
                .value("items")
                .toArray();
        QCOMPARE(files.size(), 1); // only the page, not the picture
        QCOMPARE(files[0].toObject().value("media_name").toString(), QString("page.html"));
    }

    // The first four requests check the field name, an empty file, a 70 KiB file over the 64 KiB
    // limit set in init (413), and a body that is not multipart.
    void uploadsAreValidated() {
        const QString path =
            QStringLiteral("/api/v1/chat/conversations/%1/send-media/").arg(bob.id);
        QCOMPARE(f->upload(path, {{"other", "a.txt", "hello"}}, ann.access).status, 400);
        QCOMPARE(f->upload(path, {{"media", "empty.txt", QByteArray()}}, ann.access).status, 400);
        QCOMPARE(
            f->upload(path, {{"media", "big.bin", QByteArray(70 * 1024, 'x')}}, ann.access).status,
            413);
        QCOMPARE(f->send("POST", path, "plain body", ann.access, "text/plain").status, 400);

        // A body announced above the limit is refused before any of it is read.
        QTcpSocket raw;
        // A raw socket sends only the request line and headers, so the announced body never
        // follows.
        raw.connectToHost(QHostAddress::LocalHost, f->port());
        QVERIFY(raw.waitForConnected(3000));
        raw.write("POST " + path.toLatin1() +
                  " HTTP/1.1\r\nHost: x\r\nContent-Length: 10737418240\r\n\r\n");
        // The server must either answer or close within three seconds; if it waited for the body,
        // this would time out.
        QTRY_VERIFY_WITH_TIMEOUT(
            raw.bytesAvailable() > 0 || raw.state() != QAbstractSocket::ConnectedState, 3000);
        QVERIFY(raw.readAll().startsWith("HTTP/1.1 413"));
        // Uploading into a conversation with eve, who is outside ann's workspace, answers 404.
        QCOMPARE(f->upload(QStringLiteral("/api/v1/chat/conversations/%1/send-media/").arg(eve.id),
                           {{"media", "a.txt", "hi"}}, ann.access)
                     .status,
                 404);
    }

    // Only the text containing a URL yields a link item, and the query string stays part of that
    // URL.
    void sharedLinksComeFromMessageText() {
        store(ann, bob, "see https://example.com/docs?id=1 for details");
        store(ann, bob, "no link here");
        const auto links =
            f->get(QStringLiteral("/api/v1/chat/conversations/%1/media/?type=link").arg(bob.id),
                   ann.access)
                .json()
                .value("items")
                .toArray();
        QCOMPARE(links.size(), 1);
        QCOMPARE(links[0].toObject().value("url").toString(),
                 QString("https://example.com/docs?id=1"));
        // video is not an accepted type for this route, so the request is a 400.
        QCOMPARE(
            f->get(QStringLiteral("/api/v1/chat/conversations/%1/media/?type=video").arg(bob.id),
                   ann.access)
                .status,
            400);
    }

    // bob's socket is opened before the forward so that he is connected when the live events are
    // sent.
    void forwardCopiesWithTheOriginalAuthor() {
        auto bobSocket = f->socketFor(bob);
        // carl wrote to ann, and ann forwards the message directly to bob and to a group bob
        // belongs to.
        const qint64 original = store(carl, ann, "worth sharing");
        const qint64 group =
            f->ctx().groups->create(ann.workspaceId, ann.id, "Team", "", false, {bob.id});
        const auto r = f->post("/api/v1/chat/messages/forward/",
                               {{"message_id", original},
                                {"receiver_ids", QJsonArray{bob.id}},
                                {"group_ids", QJsonArray{group}}},
                               ann.access);
        QCOMPARE(r.status, 200);
        // One direct copy plus one group copy makes 2.
        QCOMPARE(r.json().value("forwarded").toInt(), 2);
        const auto live = bobSocket->waitFor("new_message").value("message").toObject();
        QCOMPARE(live.value("forwarded").toBool(), true);
        const auto copy =
            f->get(QStringLiteral("/api/v1/chat/conversations/%1/messages/").arg(ann.id),
                   bob.access)
                .json()
                .value("messages")
                .toArray()
                .last()
                .toObject();
        QCOMPARE(copy.value("content").toString(), QString("worth sharing"));
        QCOMPARE(copy.value("forwarded").toBool(), true);
        // The copy credits carl, the original author, under forwarded_from.
        QCOMPARE(copy.value("forwarded_from").toObject().value("sender_name").toString(),
                 QString("Carl Tester"));
        // The group copy also reaches bob, as a group event.
        QVERIFY(!bobSocket->waitFor("new_group_message").isEmpty());

        // Nothing is forwarded when one target is out of reach, nor a message one cannot see.
        QCOMPARE(f->post("/api/v1/chat/messages/forward/",
                         {{"message_id", original}, {"receiver_ids", QJsonArray{bob.id, eve.id}}},
                         ann.access)
                     .status,
                 400);
        // bob was not part of the conversation between carl and ann, so he cannot see the original
        // and gets 404.
        QCOMPARE(f->post("/api/v1/chat/messages/forward/",
                         {{"message_id", original}, {"receiver_ids", QJsonArray{ann.id}}},
                         bob.access)
                     .status,
                 404);
        // A message_id sent as a string is refused as malformed.
        QCOMPARE(f->post("/api/v1/chat/messages/forward/",
                         {{"message_id", "1"}, {"receiver_ids", QJsonArray{bob.id}}}, ann.access)
                     .status,
                 400);
    }

    // The client sends only a request line and never finishes the headers; the server must close
    // the connection within 20 seconds.
    void silentConnectionsAreDropped() {
        QTcpSocket idle;
        idle.connectToHost(QHostAddress::LocalHost, f->port());
        QVERIFY(idle.waitForConnected(3000));
        idle.write("GET /api/v1/users/ HTTP/1.1\r\n"); // and never the rest of the headers
        QTRY_COMPARE_WITH_TIMEOUT(idle.state(), QAbstractSocket::UnconnectedState, 20000);
        // A normal request afterwards shows that the stalled connection did not stop the server
        // from answering others.
        QCOMPARE(f->get("/api/v1/users/", ann.access).status, 200);
    }

    // Unknown routes still answer with a JSON detail; a known path with a wrong method answers
    // 405, and a JSON array where an object is expected answers 400.
    void unknownPathsAndMethodsAnswerJson() {
        const auto missing = f->get("/api/v1/nothing/here/", ann.access);
        QCOMPARE(missing.status, 404);
        QVERIFY(!missing.detail().isEmpty());
        QCOMPARE(f->send("DELETE", "/api/v1/users/", {}, ann.access).status, 405);
        QCOMPARE(f->send("POST", "/api/v1/chat/groups/create/", "[1,2]", ann.access).status, 400);
    }
};

// Runs the tests with a core application object only, without a GUI.
QTEST_GUILESS_MAIN(TestServiceChatRest)
#include "tst_service_chat_rest.moc"
