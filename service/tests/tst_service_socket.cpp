/*
 * Drives the chat WebSocket of a fresh ServiceFixture created in init and destroyed in cleanup for
 * each test function, with ann and bob in one workspace and eve signed up on her own. sendText
 * sends one send_message frame and waits for the message_sent confirmation carrying the same
 * temp_id. history reads a conversation over REST from one viewer's side. Tests mix socket frames
 * from sockets made by socketFor with REST reads, so the live events and the stored state are
 * checked against each other. Cases cover duplicates, offline delivery, ownership checks,
 * workspace isolation, batching order and malformed input.
 */
#include "service_fixture.h"

#include "database.h"

#include <QDir>
#include <QTest>

// Direct messaging over the chat socket: confirmations, receipts, typing, edits, deletions,
// reactions, presence and call signalling.
class TestServiceSocket : public QObject {
    Q_OBJECT

    std::unique_ptr<ServiceFixture> f;
    // Reassigned in init before every test function, so ids and tokens never carry over between
    // tests.
    TestUser ann, bob, eve; // ann and bob share a workspace; eve is elsewhere

    // Waits up to 3 s and matches on temp_id, so confirmations for earlier sends on the same
    // socket are passed over. Callers treat an empty result as no confirmation.
    QJsonObject sendText(TestSocket& s, qint64 to, const QString& text, const QString& tempId) {
        s.send({{"action", "send_message"},
                {"receiver_id", to},
                {"content", text},
                {"temp_id", tempId}});
        return s.waitFor("message_sent", 3000, [&](const QJsonObject& o) {
            return o.value("temp_id").toString() == tempId;
        });
    }

    // Messages of the conversation with other as seen by viewer, so hidden and deleted messages
    // follow that viewer's view.
    QJsonArray history(const TestUser& viewer, qint64 other) {
        return f
            ->get(QStringLiteral("/api/v1/chat/conversations/%1/messages/").arg(other),
                  viewer.access)
            .json()
            .value("messages")
            .toArray();
    }

private slots:
    // Qt Test calls init before each test function, so each test gets a fresh service and users.
    // The final check makes sure all three sign-ups returned nonzero ids.
    void init() {
        f = std::make_unique<ServiceFixture>();
        QVERIFY(f->ok());
        ann = f->signUp("acme", "ann@acme.test");
        bob = f->addColleague(ann, "bob@acme.test", "Bob");
        eve = f->signUp("evil", "eve@evil.test");
        QVERIFY(ann.id && bob.id && eve.id);
    }
    // Destroying the fixture stops its service before the next init builds a new one.
    void cleanup() { f.reset(); }

    // Two rows: no token at all, and a three-part string that has the shape of a token but is not
    // valid.
    void socketNeedsAValidToken_data() {
        QTest::addColumn<QString>("token");
        QTest::newRow("none") << QString();
        QTest::newRow("garbage") << QString("abc.def.ghi");
    }
    void socketNeedsAValidToken() {
        QFETCH(QString, token);
        TestSocket s(f->port());
        s.open(token);
        // The service must close the socket within 3 s for either row.
        QTRY_VERIFY_WITH_TIMEOUT(!s.isOpen(), 3000);
    }

    void pingIsAnsweredWithPong() {
        auto s = f->socketFor(ann);
        QVERIFY(s);
        // The ts value is echoed back unchanged in the pong, here 42.
        s->send({{"action", "ping"}, {"ts", 42}, {"idle", false}});
        QCOMPARE(s->waitFor("pong").value("ts").toInteger(), 42);
    }

    // The sender's confirmation has is_mine true, and the same message reaches bob with is_mine
    // false and ann's display name. Because bob is connected, ann then gets a "delivered" status
    // for that id.
    void messageIsConfirmedDeliveredAndReceived() {
        auto a = f->socketFor(ann);
        auto b = f->socketFor(bob);
        QVERIFY(a && b);
        const auto sent = sendText(*a, bob.id, "hello bob", "t-1");
        QVERIFY(!sent.isEmpty());
        const auto msg = sent.value("message").toObject();
        const qint64 id = msg.value("id").toInteger();
        QVERIFY(id > 0);
        QCOMPARE(msg.value("content").toString(), QString("hello bob"));
        QCOMPARE(msg.value("is_mine").toBool(), true);
        QCOMPARE(msg.value("receiver_id").toInteger(), bob.id);

        const auto received = b->waitFor("new_message").value("message").toObject();
        QCOMPARE(received.value("id").toInteger(), id);
        QCOMPARE(received.value("sender_id").toInteger(), ann.id);
        QCOMPARE(received.value("is_mine").toBool(), false);
        // "Admin acme" is the display name the fixture gives the user who signed up the acme
        // workspace.
        QCOMPARE(received.value("sender_name").toString(), QString("Admin acme"));

        const auto status = a->waitFor("message_status");
        QCOMPARE(status.value("message_id").toInteger(), id);
        QCOMPARE(status.value("status").toString(), QString("delivered"));
    }

    // A send repeated with the same temp_id returns the first message's id. It is neither stored
    // again nor delivered twice, even from a new socket.
    void repeatedTempIdIsTheSameMessage() {
        auto a = f->socketFor(ann);
        auto b = f->socketFor(bob);
        QVERIFY(a && b);
        const qint64 first = sendText(*a, bob.id, "once", "dup-1")
                                 .value("message")
                                 .toObject()
                                 .value("id")
                                 .toInteger();
        QVERIFY(!b->waitFor("new_message").isEmpty());
        // The client repeats after a lost confirmation, here on a new socket.
        a.reset();
        auto again = f->socketFor(ann);
        const auto second = sendText(*again, bob.id, "once", "dup-1");
        QCOMPARE(second.value("message").toObject().value("id").toInteger(), first);
        // Bob must not get a second new_message for the repeated send.
        QVERIFY(!b->receivedWithin("new_message"));
        QCOMPARE(history(ann, bob.id).size(), 1);
    }

    // While bob is offline, ann gets no delivered status. When bob connects, the pending message
    // is reported delivered in one bulk frame that lists exactly its id.
    void messagesWaitingForAnOfflineReceiverAreDeliveredOnConnect() {
        auto a = f->socketFor(ann);
        QVERIFY(a);
        const qint64 id = sendText(*a, bob.id, "while you were out", "off-1")
                              .value("message")
                              .toObject()
                              .value("id")
                              .toInteger();
        QVERIFY(!a->receivedWithin("message_status", 100));
        auto b = f->socketFor(bob);
        const auto bulk = a->waitFor("message_status_bulk");
        QCOMPARE(bulk.value("status").toString(), QString("delivered"));
        QCOMPARE(bulk.value("message_ids").toArray(), QJsonArray{id});
    }

    // Opening the conversation marks both unread messages read in one bulk frame, with ids in send
    // order.
    void openingTheConversationSendsReadReceipts() {
        auto a = f->socketFor(ann);
        auto b = f->socketFor(bob);
        QVERIFY(a && b);
        const qint64 m1 =
            sendText(*a, bob.id, "one", "r-1").value("message").toObject().value("id").toInteger();
        const qint64 m2 =
            sendText(*a, bob.id, "two", "r-2").value("message").toObject().value("id").toInteger();
        b->send({{"action", "opened_conversation"}, {"other_user_id", ann.id}});
        // The predicate skips any bulk frame whose status is not "read", such as a delivered
        // batch.
        const auto bulk = a->waitFor("message_status_bulk", 3000, [](const QJsonObject& o) {
            return o.value("status") == "read";
        });
        QCOMPARE(bulk.value("message_ids").toArray(), (QJsonArray{m1, m2}));
        const auto page = history(ann, bob.id);
        QCOMPARE(page.last().toObject().value("status").toString(), QString("read"));
        // A read mark over REST answers the same way for later messages.
        const qint64 m3 = sendText(*a, bob.id, "three", "r-3")
                              .value("message")
                              .toObject()
                              .value("id")
                              .toInteger();
        // A REST read mark after m3 yields a bulk frame with only m3, since m1 and m2 were already
        // read.
        QCOMPARE(f->post(QStringLiteral("/api/v1/chat/conversations/%1/read/").arg(ann.id), {},
                         bob.access)
                     .status,
                 200);
        const auto later = a->waitFor("message_status_bulk", 3000, [](const QJsonObject& o) {
            return o.value("status") == "read";
        });
        QCOMPARE(later.value("message_ids").toArray(), QJsonArray{m3});
    }

    // The typing flag reaches the receiver along with the sender's id.
    void typingIsRelayedToTheReceiver() {
        auto a = f->socketFor(ann);
        auto b = f->socketFor(bob);
        QVERIFY(a && b);
        a->send({{"action", "typing"}, {"receiver_id", bob.id}, {"is_typing", true}});
        const auto t = b->waitFor("typing");
        QCOMPARE(t.value("sender_id").toInteger(), ann.id);
        QCOMPARE(t.value("is_typing").toBool(), true);
    }

    // Bob, the receiver, gets an error when he tries to edit. Ann's edit reaches both sockets, and
    // the stored message then shows the new content with is_edited set.
    void onlyTheSenderEdits() {
        auto a = f->socketFor(ann);
        auto b = f->socketFor(bob);
        QVERIFY(a && b);
        const qint64 id = sendText(*a, bob.id, "draft", "e-1")
                              .value("message")
                              .toObject()
                              .value("id")
                              .toInteger();
        b->send({{"action", "edit_message"}, {"message_id", id}, {"content", "hijacked"}});
        QVERIFY(!b->waitFor("error").isEmpty());
        a->send({{"action", "edit_message"}, {"message_id", id}, {"content", "final"}});
        // Both parties must get the same message_edited frame.
        for (TestSocket* s : {a.get(), b.get()}) {
            const auto e = s->waitFor("message_edited");
            QCOMPARE(e.value("message_id").toInteger(), id);
            QCOMPARE(e.value("content").toString(), QString("final"));
        }
        const auto msg = history(bob, ann.id).last().toObject();
        QCOMPARE(msg.value("content").toString(), QString("final"));
        QCOMPARE(msg.value("is_edited").toBool(), true);
    }

    // Only the sender may delete for everyone, and both sides are told. Deleting "for me" hides
    // the message from that user alone and tells only them.
    void deleteForEveryoneIsTheSendersAndDeleteForMeOnlyHides() {
        auto a = f->socketFor(ann);
        auto b = f->socketFor(bob);
        QVERIFY(a && b);
        const qint64 keep =
            sendText(*a, bob.id, "keep", "d-1").value("message").toObject().value("id").toInteger();
        const qint64 gone =
            sendText(*a, bob.id, "gone", "d-2").value("message").toObject().value("id").toInteger();

        b->send({{"action", "delete_message"}, {"message_id", gone}, {"mode", "everyone"}});
        QVERIFY(!b->waitFor("error").isEmpty());
        a->send({{"action", "delete_message"}, {"message_id", gone}, {"mode", "everyone"}});
        QCOMPARE(b->waitFor("message_deleted_everyone").value("message_id").toInteger(), gone);
        QCOMPARE(a->waitFor("message_deleted_everyone").value("message_id").toInteger(), gone);

        b->send({{"action", "delete_message"}, {"message_id", keep}, {"mode", "me"}});
        QCOMPARE(b->waitFor("message_deleted_me").value("message_id").toInteger(), keep);
        QVERIFY(!a->receivedWithin("message_deleted_me"));

        // In bob's view "keep" is hidden and "gone" remains as a placeholder with empty content
        // and deleted_for_everyone set. Ann still sees both rows.
        const auto bobsView = history(bob, ann.id);
        QCOMPARE(bobsView.size(), 1);
        QCOMPARE(bobsView[0].toObject().value("deleted_for_everyone").toBool(), true);
        QCOMPARE(bobsView[0].toObject().value("content").toString(), QString());
        QCOMPARE(history(ann, bob.id).size(), 2);
    }

    // A reaction event carries the full current set of reactions, not just the change. Sending the
    // same emoji twice from one user removes that user's reaction.
    void reactionsToggleAndAnswerTheWholeSet() {
        auto a = f->socketFor(ann);
        auto b = f->socketFor(bob);
        QVERIFY(a && b);
        const qint64 id = sendText(*a, bob.id, "react to me", "x-1")
                              .value("message")
                              .toObject()
                              .value("id")
                              .toInteger();
        b->send({{"action", "react_message"}, {"message_id", id}, {"emoji", "👍"}});
        QVERIFY(!a->waitFor("message_reaction").isEmpty());
        a->send({{"action", "react_message"}, {"message_id", id}, {"emoji", "👍"}});
        const auto both = a->waitFor("message_reaction").value("reactions").toArray();
        // The set lists reactions in the order they were added: bob's first, then ann's.
        QCOMPARE(both, (QJsonArray{QJsonObject{{"emoji", "👍"}, {"user_id", bob.id}},
                                   QJsonObject{{"emoji", "👍"}, {"user_id", ann.id}}}));
        // clear discards the frames bob has received so far, so the next wait only sees answers to
        // the following send.
        b->clear();
        // Bob sends his emoji again, which removes his reaction and leaves only ann's.
        b->send({{"action", "react_message"}, {"message_id", id}, {"emoji", "👍"}});
        const auto after = b->waitFor("message_reaction", 3000, [&](const QJsonObject& o) {
            return o.value("reactions").toArray().size() == 1;
        });
        QCOMPARE(after.value("reactions").toArray().first().toObject().value("user_id").toInteger(),
                 ann.id);
    }

    // Ann, already connected, hears when bob connects, goes idle and disconnects. Eve, in another
    // workspace, hears none of it.
    void presenceFollowsSocketsAndTheIdleFlag() {
        auto a = f->socketFor(ann);
        QVERIFY(a);
        auto b = f->socketFor(bob);
        QVERIFY(b);
        const auto online = a->waitFor("presence");
        QCOMPARE(online.value("user_id").toInteger(), bob.id);
        QCOMPARE(online.value("is_online").toBool(), true);
        QCOMPARE(online.value("is_idle").toBool(), false);

        // An idle flag in a ping changes presence, and state reads "idle".
        b->send({{"action", "ping"}, {"ts", 1}, {"idle", true}});
        const auto idle = a->waitFor("presence");
        QCOMPARE(idle.value("is_idle").toBool(), true);
        QCOMPARE(idle.value("state").toString(), QString("idle"));

        // Closing bob's socket turns him offline and gives a non-empty last_seen.
        b->close();
        const auto offline = a->waitFor("presence");
        QCOMPARE(offline.value("is_online").toBool(), false);
        QVERIFY(!offline.value("last_seen").toString().isEmpty());
        // Another workspace hears nothing about it.
        auto e = f->socketFor(eve);
        QVERIFY(!e->receivedWithin("presence", 100));
    }

    // Eve cannot send to, react to, edit, delete or signal typing in a conversation of another
    // workspace. Ann receives nothing from her, and the stored message keeps its content.
    void anotherWorkspaceCannotReachTheConversation() {
        auto a = f->socketFor(ann);
        auto e = f->socketFor(eve);
        QVERIFY(a && e);
        const qint64 id = sendText(*a, bob.id, "internal", "w-1")
                              .value("message")
                              .toObject()
                              .value("id")
                              .toInteger();
        e->send({{"action", "send_message"},
                 {"receiver_id", ann.id},
                 {"content", "hi"},
                 {"temp_id", "e-1"}});
        QVERIFY(!e->waitFor("error").isEmpty());
        // Each frame carries every field any of the three actions reads, so each refusal comes
        // from the workspace check rather than from a missing field.
        for (const char* action : {"react_message", "edit_message", "delete_message"})
            e->send({{"action", action},
                     {"message_id", id},
                     {"emoji", "x"},
                     {"content", "x"},
                     {"mode", "me"}});
        e->send({{"action", "typing"}, {"receiver_id", ann.id}, {"is_typing", true}});
        // Gives the service time to answer all frames before the error frames are counted.
        QTest::qWait(200);
        QCOMPARE(e->frames("error").size(), 4);
        QVERIFY(a->frames("new_message").isEmpty() && a->frames("typing").isEmpty() &&
                a->frames("message_reaction").isEmpty());
        QCOMPARE(history(ann, bob.id).last().toObject().value("content").toString(),
                 QString("internal"));
    }

    // Five frames sent back to back are answered in send order. Each confirmation is checked
    // against a separate database connection the moment it arrives.
    void framesSentTogetherAreAnsweredInOrderOnceStored() {
        auto a = f->socketFor(ann);
        auto b = f->socketFor(bob);
        QVERIFY(a && b);
        // A second connection sees only what is committed: every confirmation must find its
        // message there the moment it arrives.
        Database reader(QDir(f->dataDir()).filePath("selvarin.db"));
        QString error;
        QVERIFY2(reader.open(&error), qPrintable(error));
        QList<qint64> missingWhenConfirmed;
        // Runs for each text frame on ann's socket. Any message_sent whose id is not yet visible
        // to the second connection is recorded as missing.
        QObject::connect(&a->raw(), &QWebSocket::textMessageReceived, [&](const QString& text) {
            const auto o = QJsonDocument::fromJson(text.toUtf8()).object();
            if (o.value("type").toString() != "message_sent")
                return;
            const qint64 id = o.value("message").toObject().value("id").toInteger();
            if (!reader.scalar("SELECT COUNT(*) FROM messages WHERE id = ?", {id}).toInt())
                missingWhenConfirmed.append(id);
        });

        // Written back to back, these reach the service in one read and share one commit,
        // the repeated temp id and the refused frame included.
        auto frame = [](qint64 to, const QString& text, const QString& temp) {
            return QJsonObject{{"action", "send_message"},
                               {"receiver_id", to},
                               {"content", text},
                               {"temp_id", temp}};
        };
        // The third frame repeats b-1, and the fourth targets eve, who is outside ann's workspace.
        a->send(frame(bob.id, "one", "b-1"));
        a->send(frame(bob.id, "two", "b-2"));
        a->send(frame(bob.id, "one", "b-1"));
        a->send(frame(eve.id, "elsewhere", "b-x"));
        a->send(frame(bob.id, "three", "b-3"));
        // Four confirmations (b-1 twice), but only three new_message frames reach bob, because the
        // repeat is not delivered again.
        QTRY_COMPARE_WITH_TIMEOUT(a->frames("message_sent").size(), 4, 3000);
        QTRY_COMPARE_WITH_TIMEOUT(b->frames("new_message").size(), 3, 3000);

        QStringList temps;
        QList<qint64> ids;
        for (const auto& sent : a->frames("message_sent")) {
            temps.append(sent.value("temp_id").toString());
            ids.append(sent.value("message").toObject().value("id").toInteger());
        }
        // Confirmations keep send order, the repeat carries the first b-1's id, and new ids
        // increase in send order.
        QCOMPARE(temps, QStringList({"b-1", "b-2", "b-1", "b-3"}));
        QCOMPARE(ids[2], ids[0]);
        QVERIFY(ids[0] < ids[1] && ids[1] < ids[3]);
        // The send to eve gives exactly one error with the same "Receiver not found." detail an
        // unknown id would.
        QCOMPARE(a->frames("error").size(), 1);
        QCOMPARE(a->frames("error").first().value("detail").toString(),
                 QString("Receiver not found."));
        QVERIFY(missingWhenConfirmed.isEmpty());
        QStringList received;
        for (const auto& m : b->frames("new_message"))
            received.append(m.value("message").toObject().value("content").toString());
        QCOMPARE(received, QStringList({"one", "two", "three"}));
        QCOMPARE(history(ann, bob.id).size(), 3);
    }

    // Four bad frames: text that is not JSON, a string receiver_id, content of 10001 characters
    // and an unknown action. Each gets its own error, the socket stays open and nothing is stored.
    void malformedFramesGetAnErrorAndTheSocketStays() {
        auto a = f->socketFor(ann);
        QVERIFY(a);
        a->raw().sendTextMessage("not json");
        a->send({{"action", "send_message"},
                 {"receiver_id", "two"},
                 {"content", "x"},
                 {"temp_id", "m"}});
        a->send({{"action", "send_message"},
                 {"receiver_id", bob.id},
                 {"content", QString(10001, 'x')},
                 {"temp_id", "m2"}});
        a->send({{"action", "no_such_action"}});
        QTest::qWait(200);
        QCOMPARE(a->frames("error").size(), 4);
        QVERIFY(a->isOpen());
        QCOMPARE(history(ann, bob.id).size(), 0);
    }

    // A call starts over REST, then ring, accept and end are relayed over the sockets. Bob's log
    // then shows a completed incoming call, and a second call rejected over the socket shows as
    // rejected and outgoing in ann's log.
    void callSignallingReachesTheOtherParty() {
        auto a = f->socketFor(ann);
        auto b = f->socketFor(bob);
        QVERIFY(a && b);
        // Initiating answers 201 with call_id, room_name, a non-empty token and the callee's
        // details.
        const auto init =
            f->post("/api/v1/chat/calls/initiate/", {{"callee_id", bob.id}}, ann.access);
        QCOMPARE(init.status, 201);
        const qint64 callId = init.json().value("call_id").toInteger();
        const QString room = init.json().value("room_name").toString();
        QVERIFY(!init.json().value("token").toString().isEmpty());
        QCOMPARE(init.json().value("callee").toObject().value("id").toInteger(), bob.id);

        // call_ring reaches bob as incoming_call, with the caller's id and display name added by
        // the service.
        a->send({{"action", "call_ring"},
                 {"callee_id", bob.id},
                 {"room_name", room},
                 {"call_id", callId}});
        const auto ring = b->waitFor("incoming_call");
        QCOMPARE(ring.value("call_id").toInteger(), callId);
        QCOMPARE(ring.value("room_name").toString(), room);
        QCOMPARE(ring.value("caller_id").toInteger(), ann.id);
        QCOMPARE(ring.value("caller_name").toString(), QString("Admin acme"));

        // The callee joins the room over REST and receives its own token.
        const auto join = f->post("/api/v1/chat/calls/join/", {{"room_name", room}}, bob.access);
        QCOMPARE(join.status, 200);
        QVERIFY(!join.json().value("token").toString().isEmpty());
        b->send({{"action", "call_accept"},
                 {"caller_id", ann.id},
                 {"room_name", room},
                 {"call_id", callId}});
        QVERIFY(!a->waitFor("call_accepted").isEmpty());
        a->send({{"action", "call_end"},
                 {"other_id", bob.id},
                 {"call_id", callId},
                 {"room_name", room}});
        QCOMPARE(b->waitFor("call_ended").value("call_id").toInteger(), callId);

        const auto logs = f->get("/api/v1/chat/calls/logs/?limit=50&offset=0", bob.access)
                              .json()
                              .value("logs")
                              .toArray();
        QCOMPARE(logs.size(), 1);
        QCOMPARE(logs[0].toObject().value("status").toString(), QString("completed"));
        QCOMPARE(logs[0].toObject().value("direction").toString(), QString("incoming"));

        // A rejected ring ends as "rejected" for the caller.
        const auto second =
            f->post("/api/v1/chat/calls/initiate/", {{"callee_id", bob.id}}, ann.access).json();
        // The reject frame carries only the caller and call id, and the caller receives
        // call_rejected.
        b->send({{"action", "call_reject"},
                 {"caller_id", ann.id},
                 {"call_id", second.value("call_id")}});
        QVERIFY(!a->waitFor("call_rejected").isEmpty());
        // Newest first, so index 0 is the second, rejected call.
        const auto mine =
            f->get("/api/v1/chat/calls/logs/", ann.access).json().value("logs").toArray();
        QCOMPARE(mine[0].toObject().value("status").toString(), QString("rejected"));
        QCOMPARE(mine[0].toObject().value("direction").toString(), QString("outgoing"));
    }
};

// The GUI-less main gives the event loop that the sockets and QTRY waits need.
QTEST_GUILESS_MAIN(TestServiceSocket)
#include "tst_service_socket.moc"
