/*
 * Tests for how the chat provider sends messages. Covered are text messages kept in an outbox and
 * sent as send_message frames over the websocket, the 20 second wait that turns a pending message
 * into a failed one, retries, message_sent confirmations from the server, media uploads, and files
 * refused before upload. Each test builds its own ChatProviderFixture and creates the provider
 * with make(). It answers HTTP requests by method and path before the call that triggers them, and
 * drives time only through the fixture's fake clock. The helpers below build the exact frame text
 * expected on the wire and the confirmation frames fed back to the client.
 */
#include "support/chat_provider_fixture.h"
#include "support/log_capture.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace selvarin;
using namespace std::chrono_literals;
using test::ChatProviderFixture;
using test::historyPage;
using test::HttpReply;
using test::restMessage;
using test::userJson;
using test::wsMessage;

namespace {

// Returns the message ids in list order, so one QCOMPARE checks both content and order. For
// example, {62, 61} means 62 is in row 0.
QList<qint64> ids(const QList<ChatMessage>& messages) {
    QList<qint64> out;
    for (const ChatMessage& m : messages)
        out.append(m.id());
    return out;
}

// Opens the conversation with `userId`, whose history is `page`.
void open(ChatProviderFixture& f, qint64 userId, const QList<QJsonObject>& page = {}) {
    // For userId 9 this gives "/chat/conversations/9/". Both the history GET and the read POST get
    // an answer, so opening never waits on an unanswered request.
    const QString base = QStringLiteral("/chat/conversations/%1/").arg(userId);
    f.answer("GET", base + "messages/", historyPage(page));
    f.answer("POST", base + "read/", HttpReply::json(200, {}));
    // qFatal stops the whole run, because every step after this assumes the conversation is open.
    if (!test::waitFor(f.chats->openConversation(userId)))
        qFatal("the conversation did not open");
}

// The expected frame is compared as text, so key order and the absence of reply_to_id matter.
// Content goes in unescaped, so it must not contain quotes. The two-argument arg() fills %2 and %3
// in one pass, so a % in the content is not substituted again.
QString sentFrame(qint64 receiverId, const QString& content, const QString& tempId) {
    return QStringLiteral(
               R"({"action":"send_message","receiver_id":%1,"content":"%2","temp_id":"%3"})")
        .arg(receiverId)
        .arg(content, tempId);
}

// temp_id is added only when given, which models a confirmation for a message that was sent
// without a local temporary id.
QString confirmation(const QJsonObject& message, const QString& tempId = {}) {
    QJsonObject frame{{"type", "message_sent"}, {"message", message}};
    if (!tempId.isEmpty())
        frame.insert("temp_id", tempId);
    return ChatProviderFixture::frame(frame);
}

} // namespace

class TestChatProviderSending : public QObject {
    Q_OBJECT
private slots:
    // While offline a message waits in the outbox indefinitely. The 20 second timeout starts only
    // once the frame has actually gone out, and it restarts on each connection.
    void offlineSendStaysPendingAndLeavesOnReconnection() {
        ChatProviderFixture f;
        f.make();
        QCOMPARE(f.chats->sendTextMessage("nobody listens"), QString()); // nothing open
        open(f, 9);
        // Content that is only whitespace is refused even with a conversation open, and nothing is
        // queued.
        QCOMPARE(f.chats->sendTextMessage(" \n "), QString());
        QVERIFY(f.outbox.isEmpty());

        const QString tempId = f.chats->sendTextMessage("  hi  ");
        // 36 characters is the length of a hyphenated textual UUID.
        QCOMPARE(tempId.size(), 36);
        QCOMPARE(f.chats->messages().size(), 1);
        const ChatMessage& shown = f.chats->messages().at(0);
        QCOMPARE(shown.status(), QString("pending"));
        QCOMPARE(shown.content(), QString("  hi  ")); // sent as typed
        // pending is not the same as isSending, which the upload test shows together with the
        // status "sending".
        QVERIFY(!shown.isSending());
        QCOMPARE(f.outbox.get(tempId)->receiverId, std::optional<qint64>(9));

        // 21 seconds is already past the 20 second limit tested below, yet the message stays
        // pending because nothing has been sent.
        f.backend.clock.advance(21s);
        QCOMPARE(f.chats->messages().at(0).status(), QString("pending"));

        QVERIFY(f.up());
        QTRY_COMPARE(f.sentFrames("send_message"), QStringList{sentFrame(9, "  hi  ", tempId)});
        f.pump(); // the reconnect refresh keeps the queued message
        QCOMPARE(f.chats->messages().size(), 1);
        // The deadline is exactly 20 seconds after the frame left: 19999 ms keeps it pending, and
        // one more millisecond fails it.
        f.backend.clock.advance(19999ms);
        QCOMPARE(f.chats->messages().at(0).status(), QString("pending"));
        f.backend.clock.advance(1ms);
        QCOMPARE(f.chats->messages().at(0).status(), QString("failed"));

        // Every connection sends it again and waits anew.
        f.ws.forceReconnect();
        // The failed message goes out again on the new connection, and its status returns to
        // pending.
        QTRY_COMPARE(f.sentFrames("send_message").size(), 2);
        QCOMPARE(f.chats->messages().at(0).status(), QString("pending"));
        f.backend.clock.advance(20s);
        QCOMPARE(f.chats->messages().at(0).status(), QString("failed"));
    }

    // A reply that gets no answer fails after 20 seconds. Retrying reuses the same temp id and
    // updates the row in place rather than inserting or resetting.
    void unansweredSendFailsAndRetrySendsTheSameTempId() {
        ChatProviderFixture f;
        f.make();
        QVERIFY(f.up());
        open(f, 9, {restMessage(5, 9, 1, "question")});
        auto* model = f.chats->messagesModel();
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy rowChanged(model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);

        // The second argument is the id of the replied-to message, 5, which is present in the
        // loaded history.
        const QString tempId = f.chats->sendTextMessage("answer", 5);
        QCOMPARE(inserted.count(), 1);
        const ChatMessage& shown = f.chats->messages().at(0);
        QCOMPARE(shown.replyTo()->id, 5);
        QCOMPARE(shown.replyTo()->content, std::optional<QString>("question"));
        // The expected name keeps its trailing space, so it must match the provider's formatting
        // exactly.
        QCOMPARE(shown.replyTo()->senderName, std::optional<QString>("User9 "));
        QCOMPARE(f.outbox.get(tempId)->replyToId, std::optional<qint64>(5));

        f.backend.clock.advance(19999ms);
        QCOMPARE(f.chats->messages().at(0).status(), QString("pending"));
        f.backend.clock.advance(1ms);
        QCOMPARE(f.chats->messages().at(0).status(), QString("failed"));
        // The failure is reported as a single dataChanged on row 0.
        QCOMPARE(rowChanged.count(), 1);
        QCOMPARE(rowChanged.at(0).at(0).toModelIndex().row(), 0);

        f.chats->retryMessage(tempId);
        QCOMPARE(f.chats->messages().at(0).status(), QString("pending"));
        const QString frame =
            QStringLiteral(
                R"({"action":"send_message","receiver_id":9,"content":"answer","temp_id":"%1","reply_to_id":5})")
                .arg(tempId);
        // Two identical frames go out, the first send and the retry, with reply_to_id placed last.
        QTRY_COMPARE(f.sentFrames("send_message"), (QStringList{frame, frame}));
        f.backend.clock.advance(20s);
        QCOMPARE(f.chats->messages().at(0).status(), QString("failed"));
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(reset.count(), 0);

        f.chats->retryMessage("unknown"); // nothing queued under it
        f.pump();
        // Still two frames, so an unknown temp id sends nothing.
        QCOMPARE(f.sentFrames("send_message").size(), 2);
    }

    // After 10 seconds of waiting the link drops and reconnection is refused. Another 30 seconds,
    // well past the limit, still leaves the message pending, so the wait ends with the link
    // instead of failing the message.
    void linkDropWhileWaitingIsNoFailure() {
        ChatProviderFixture f;
        f.make();
        QVERIFY(f.up());
        open(f, 9);
        f.chats->sendTextMessage("hi");
        f.backend.clock.advance(10s);
        f.wsServer.setMode(test::TestWsServer::Mode::Refuse);
        f.wsServer.abortClients();
        QTRY_VERIFY(!f.ws.isConnected());
        f.backend.clock.advance(30s);
        QCOMPARE(f.chats->messages().at(0).status(), QString("pending"));
    }

    // Messages queued before the provider exists are sent once it connects, ordered by createdAt
    // rather than by insertion.
    void restartSendsEveryQueuedMessageOldestFirst() {
        ChatProviderFixture f;
        // Queued by an earlier run, the newer one first.
        f.outbox.add({.tempId = "t-b",
                      .content = "second",
                      .receiverId = 10,
                      .replyToId = 33,
                      .createdAt = "2026-01-15T09:58:00.000"});
        f.outbox.add({.tempId = "t-a",
                      .content = "first",
                      .receiverId = 9,
                      .createdAt = "2026-01-15T09:57:00.000"});
        // This entry has a groupId and no receiverId, and the expected frames below contain only
        // the two direct messages.
        f.outbox.add({.tempId = "t-g",
                      .content = "group",
                      .groupId = 4,
                      .createdAt = "2026-01-15T09:56:00.000"});
        QVERIFY(f.up());
        f.make(ChatProviderFixture::kMe, false);
        f.pump();
        QVERIFY(f.sentFrames("send_message").isEmpty()); // not from inside the constructor
        // A zero advance fires timers that are due now on the fake clock, which is what starts the
        // queued sends.
        f.backend.clock.advance(0ms);
        QTRY_COMPARE(f.sentFrames("send_message").size(), 2);
        QCOMPARE(
            f.sentFrames("send_message"),
            (QStringList{
                sentFrame(9, "first", "t-a"),
                R"({"action":"send_message","receiver_id":10,"content":"second","temp_id":"t-b","reply_to_id":33})"}));

        // The conversation shows it as pending until the service answers.
        open(f, 10);
        // The history answered for user 10 is empty, so this row comes from the outbox entry t-b.
        QCOMPARE(f.chats->messages().size(), 1);
        QCOMPARE(f.chats->messages().at(0).tempId(), std::optional<QString>("t-b"));
        QCOMPARE(f.chats->messages().at(0).status(), QString("pending"));
    }

    // A confirmation replaces the pending row in place: it takes the server id and the sent
    // status, keeps the locally recorded sending time, clears the outbox entry and stops its
    // timeout.
    void confirmationKeepsTheLocalSendingTime() {
        ChatProviderFixture f;
        f.make();
        QVERIFY(f.up());
        open(f, 9);
        const QString tempId = f.chats->sendTextMessage("hi");
        const auto sentAt = f.chats->messages().at(0).clientCreatedAt();
        QVERIFY(sentAt);
        f.backend.clock.advance(3s);
        QSignalSpy confirmed(f.chats.get(), &ChatProvider::messageConfirmed);
        QSignalSpy inserted(f.chats->messagesModel(), &QAbstractItemModel::rowsInserted);

        QVERIFY(
            f.deliver({confirmation(wsMessage(77, 1, 9, "hi", "2026-01-15T08:59:59Z"), tempId)}));
        QCOMPARE(ids(f.chats->messages()), QList<qint64>{77});
        QCOMPARE(f.chats->messages().at(0).clientCreatedAt(), sentAt);
        QCOMPARE(f.chats->messages().at(0).status(), QString("sent"));
        QVERIFY(f.outbox.isEmpty());
        QCOMPARE(confirmed.count(), 1);
        QCOMPARE(confirmed.at(0).at(0).toString(), tempId);
        // No insertion happened, so the pending row itself became message 77.
        QCOMPARE(inserted.count(), 0);
        f.backend.clock.advance(30s); // its timer is gone
        QCOMPARE(f.chats->messages().at(0).status(), QString("sent"));
    }

    void confirmationsWithoutAnEntryToReplace() {
        ChatProviderFixture f;
        f.make();
        QVERIFY(f.up());
        // Two contacts are loaded: Ada (9) with no unread count and Bob (10) with 2 unread.
        f.answer(
            "GET", "/chat/contacts/",
            HttpReply::json(200, {{"contacts", QJsonArray{QJsonObject{{"user", userJson(9, "Ada")}},
                                                          QJsonObject{{"user", userJson(10, "Bob")},
                                                                      {"unread", 2}}}}}));
        QVERIFY(test::waitFor(f.chats->loadContacts()));
        open(f, 9);
        QSignalSpy confirmed(f.chats.get(), &ChatProvider::messageConfirmed);

        // A quick reply to Bob from a notification while Ada's conversation is open.
        QVERIFY(
            f.deliver({confirmation(wsMessage(60, 1, 10, "on my way"), "quick_1768467600000")}));
        QVERIFY(f.chats->messages().isEmpty());
        const Contact bob = *f.chats->getContactForUser(10);
        QCOMPARE(bob.lastMessage->content, std::optional<QString>("on my way"));
        QCOMPARE(bob.unread, 2);
        QCOMPARE(f.chats->contacts().first().user.id, 10);
        QCOMPARE(confirmed.count(), 1);

        // Sent to Ada from another session: added once, however often it comes.
        const QString fromPhone = confirmation(wsMessage(61, 1, 9, "from my phone"));
        // The same confirmation arrives twice but yields one row.
        QVERIFY(f.deliver({fromPhone, fromPhone}));
        QJsonObject noReceiver = wsMessage(62, 1, 9, "no receiver");
        noReceiver.remove("receiver_id");
        // Even with receiver_id removed, this confirmation lands in Ada's open conversation.
        QVERIFY(f.deliver({confirmation(noReceiver)}));
        // Newest first: 62 is in row 0 above 61.
        QCOMPARE(ids(f.chats->messages()), (QList<qint64>{62, 61}));
        QCOMPARE(f.chats->getContactForUser(9)->lastMessage->id, std::optional<qint64>(62));
        // Still one, so confirmations without a temp_id emit no messageConfirmed.
        QCOMPARE(confirmed.count(), 1);
    }

    // The media type is derived from the extension ignoring case ("photo.PNG" gives image), and a
    // name without an extension gives file.
    void uploadResultLandsWhereItStarted_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("switchAway");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("mediaType");
        QTest::newRow("still open") << "photo.PNG" << false << 200 << "image";
        QTest::newRow("another conversation opened") << "clip.mov" << true << 200 << "video";
        QTest::newRow("no extension") << "notes" << false << 200 << "file";
        QTest::newRow("upload fails") << "photo.png" << false << 500 << "image";
    }
    void uploadResultLandsWhereItStarted() {
        QFETCH(QString, fileName);
        QFETCH(bool, switchAway);
        QFETCH(int, status);
        QFETCH(QString, mediaType);
        test::LogCapture log;
        ChatProviderFixture f;
        f.make();
        f.answer("GET", "/chat/contacts/",
                 HttpReply::json(
                     200, {{"contacts", QJsonArray{QJsonObject{{"user", userJson(9, "Ada")}}}}}));
        QVERIFY(test::waitFor(f.chats->loadContacts()));
        open(f, 9, {restMessage(5, 9, 1, "send me the file")});
        QTemporaryDir dir;
        const QString path = dir.filePath(fileName);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 4096 bytes of data give the upload some progress to report.
        file.write(QByteArray(4096, 'x'));
        file.close();

        QJsonObject stored = restMessage(70, 1, 9, "");
        stored.insert("media_type", mediaType);
        HttpReply reply = status == 200 ? HttpReply::json(200, {{"message", stored}})
                                        : HttpReply::json(status, {{"detail", "no"}});
        // The 200 ms delay keeps the upload in flight while another conversation is opened.
        reply.delayMs = 200;
        f.answer("POST", "/chat/conversations/9/send-media/", reply);

        QSignalSpy progressed(f.chats.get(), &ChatProvider::mediaUploadProgress);
        QSignalSpy uploaded(f.chats.get(), &ChatProvider::mediaUploadFinished);
        QSignalSpy failed(f.chats.get(), &ChatProvider::mediaUploadFailed);
        // The placeholder shows at once in row 0, with a temp_media_ id, the status sending, and
        // the local path as its URL.
        auto upload = f.chats->sendMediaMessage(path);
        const ChatMessage& shown = f.chats->messages().at(0);
        const QString tempId = shown.tempId().value_or(QString());
        QVERIFY(tempId.startsWith("temp_media_"));
        QCOMPARE(shown.status(), QString("sending"));
        QVERIFY(shown.isSending());
        QCOMPARE(shown.mediaType(), std::optional<QString>(mediaType));
        QCOMPARE(shown.mediaName(), std::optional<QString>(fileName));
        QCOMPARE(shown.mediaUrl(), std::optional<QString>(path));
        if (switchAway)
            open(f, 10, {restMessage(6, 10, 1, "other")});
        QVERIFY(test::waitFor(upload));

        // Whoever follows the upload learns its outcome, wherever the list is.
        if (status != 200) {
            QCOMPARE(uploaded.size(), 0);
            QCOMPARE(failed.size(), 1);
            QCOMPARE(failed[0][0].toString(), tempId);
        } else {
            QCOMPARE(failed.size(), 0);
            QCOMPARE(uploaded.size(), 1);
            QCOMPARE(uploaded[0][0].toString(), tempId);
            QCOMPARE(uploaded[0][1].value<ChatMessage>().id(), 70);
            QVERIFY(!progressed.isEmpty());
            QCOMPARE(progressed.last()[1], progressed.last()[2]); // all of it sent
        }

        const auto last = f.chats->getContactForUser(9)->lastMessage;
        if (status != 200) {
            // On failure the placeholder is removed, only history message 5 remains, the error is
            // logged and Ada's contact gets no last message.
            QCOMPARE(ids(f.chats->messages()), QList<qint64>{5});
            QVERIFY(log.contains("Send media error: "));
            QVERIFY(!last);
        } else if (switchAway) {
            // Conversation 10 stays free of the result, while Ada's contact still records message
            // 70.
            QCOMPARE(ids(f.chats->messages()), QList<qint64>{6});
            QCOMPARE(last->id, std::optional<qint64>(70));
        } else {
            // Message 70 takes the placeholder's place above 5, and Ada's unread count stays 0
            // because her conversation is open.
            QCOMPARE(ids(f.chats->messages()), (QList<qint64>{70, 5}));
            QCOMPARE(last->mediaType, std::optional<QString>(mediaType));
            QCOMPARE(f.chats->getContactForUser(9)->unread, 0);
        }
    }

    // The extension check ignores case (.EXE is reported as .exe). The returned future still
    // completes, with no placeholder row and no upload request.
    void blockedFileIsRefusedBeforeAnyUpload() {
        test::LogCapture log;
        ChatProviderFixture f;
        f.make();
        open(f, 9);
        QVERIFY(test::waitFor(f.chats->sendMediaMessage("C:\\Users\\me\\setup.EXE")));
        QCOMPARE(log.lineContaining("File blocked: "),
                 QString("File blocked: File type .exe is not allowed"));
        QVERIFY(f.chats->messages().isEmpty());
        // Pumping lets any stray request be made before the count is checked.
        f.pump();
        QCOMPARE(f.requests("POST", "/chat/conversations/9/send-media/"), 0);
    }
};

// QTEST_GUILESS_MAIN runs the tests without a GUI application. The moc include is required because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestChatProviderSending)
#include "tst_chat_provider_sending.moc"
