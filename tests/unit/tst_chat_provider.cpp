/*
 * Tests ChatProvider through ChatProviderFixture, which wraps a fake backend with storage, a clock
 * the test advances, a scripted HTTP server, a websocket, window focus and presence. It also tests
 * the free functions sortContacts and repositionContact directly. Each test makes its own fixture
 * and calls make. It scripts replies with answer or answerInTurn before starting the call that
 * sends the request. It then waits on the returned future with test::waitFor, or pumps the event
 * loop. Timed behaviour is driven by advancing the fixture clock instead of sleeping.
 */
#include "providers/contact_order.h"
#include "support/chat_provider_fixture.h"
#include "support/log_capture.h"

#include <QRandomGenerator>
#include <QSignalSpy>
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

// last_at and last_message are inserted only when non-empty, so the default arguments leave those
// keys out instead of sending empty values.
QJsonObject contactJson(qint64 id, const QString& first, const QString& last, int unread = 0,
                        const QString& lastAt = {}, const QJsonObject& lastMessage = {}) {
    QJsonObject c{{"user", userJson(id, first, last)}, {"unread", unread}};
    if (!lastAt.isEmpty())
        c.insert("last_at", lastAt);
    if (!lastMessage.isEmpty())
        c.insert("last_message", lastMessage);
    return c;
}

// Wraps the entries under "contacts" in a 200 JSON reply, the shape the contacts endpoint answers
// with.
HttpReply contactsReply(const QJsonArray& contacts) {
    return HttpReply::json(200, {{"contacts", contacts}});
}

// Reduces contacts to user ids, so QCOMPARE failures show the order compactly.
QList<qint64> ids(const QList<Contact>& contacts) {
    QList<qint64> out;
    for (const Contact& c : contacts)
        out.append(c.user.id);
    return out;
}

// The same reduction for messages, using each message's id.
QList<qint64> ids(const QList<ChatMessage>& messages) {
    QList<qint64> out;
    for (const ChatMessage& m : messages)
        out.append(m.id());
    return out;
}

// Contacts 9 (Ada) and 10 (Bob), as the list after a load.
void loadTwoContacts(ChatProviderFixture& f) {
    // The reply must be scripted before loadContacts sends its request. Ada's later last_at puts 9
    // ahead of 10.
    f.answer("GET", "/chat/contacts/",
             contactsReply({contactJson(9, "Ada", "Lovelace", 0, "2026-01-15T09:00:00Z"),
                            contactJson(10, "Bob", "Stone", 0, "2026-01-15T08:00:00Z")}));
    // qFatal stops the whole run. A QVERIFY here would only return from this void helper and let
    // the calling test carry on with no contacts.
    if (!test::waitFor(f.chats->loadContacts()))
        qFatal("contacts did not load");
}

// Builds the socket frame text for a new_message event with the given sender and receiver.
QString newMessageFrame(qint64 id, qint64 senderId, qint64 receiverId, const QString& text) {
    return ChatProviderFixture::frame(
        {{"type", "new_message"}, {"message", wsMessage(id, senderId, receiverId, text)}});
}

} // namespace

class TestChatProvider : public QObject {
    Q_OBJECT
private slots:
    // ---- pins and contacts ----

    void selfIsPinnedOnFirstUseAndUnpinningSticks() {
        ChatProviderFixture f;
        QVERIFY(!f.backend.storage.pinsInitialized());
        // On fresh storage, make(7) pins user 7 and marks the pins as initialized. Storage then
        // holds exactly {7}.
        f.make(7);
        QVERIFY(f.chats->isPinned(7));
        QVERIFY(f.backend.storage.pinsInitialized());
        QCOMPARE(f.backend.storage.pinnedUserIds(), QList<qint64>{7});

        f.chats->togglePin(7);
        f.chats->togglePin(12);
        // The two toggles unpin 7 and pin 12, and the stored list follows at once.
        QCOMPARE(f.backend.storage.pinnedUserIds(), QList<qint64>{12});

        f.make(7); // the next start of the program
        // The pins are already initialized, so self is not pinned again on the next start.
        // Unpinning self survives a restart.
        QVERIFY(!f.chats->isPinned(7));
        QVERIFY(f.chats->isPinned(12));
    }

    void firstSignInAfterAStartWithoutUserPinsSelf() {
        ChatProviderFixture f;
        // Starting with no user pins nothing and leaves the pins uninitialized, until a user id
        // arrives.
        f.make(0);
        QVERIFY(!f.backend.storage.pinsInitialized());
        f.chats->setCurrentUserId(7);
        QVERIFY(f.chats->isPinned(7));
        QVERIFY(f.backend.storage.pinsInitialized());
    }

    void contactOrder_data() {
        // Each contact: "name|lastAt|pinned"; the expected order by name.
        QTest::addColumn<QStringList>("contacts");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("later activity first")
            << QStringList{"Ann|2026-01-15T08:00:00Z|", "Bea|2026-01-15T09:00:00Z|"}
            << QStringList{"Bea", "Ann"};
        // Pinned contacts outrank every unpinned one whatever their times. Among the pinned, Cid,
        // who has a time, comes before Bea, who has none.
        QTest::newRow("pinned above any unpinned")
            << QStringList{"Ann|2026-01-15T09:00:00Z|", "Bea||pin", "Cid|2020-01-01T00:00:00Z|pin"}
            << QStringList{"Cid", "Bea", "Ann"};
        // A missing time and an unreadable time both sink below a valid one. The name then orders
        // Ann before Bea.
        QTest::newRow("no or unreadable time sinks")
            << QStringList{"Ann||", "Bea|yesterday|", "Cid|2020-01-01T00:00:00Z|"}
            << QStringList{"Cid", "Ann", "Bea"};
        // Equal times fall back to a case-insensitive name order: Al, BEN, bob.
        QTest::newRow("same time by name, ignoring case")
            << QStringList{"bob|2026-01-15T09:00:00Z|", "Al|2026-01-15T09:00:00Z|",
                           "BEN|2026-01-15T09:00:00Z|"}
            << QStringList{"Al", "BEN", "bob"};
        // 10:30+02:00 is 08:30Z, earlier than Bea's 09:00Z, so Bea comes first.
        QTest::newRow("zones compared as instants")
            << QStringList{"Ann|2026-01-15T10:30:00+02:00|", "Bea|2026-01-15T09:00:00Z|"}
            << QStringList{"Bea", "Ann"};
    }
    void contactOrder() {
        QFETCH(QStringList, contacts);
        QFETCH(QStringList, order);
        QList<Contact> list;
        QSet<qint64> pinned;
        qint64 id = 1;
        // Every spec has two bars, so there are always three parts. Ids are given 1, 2, … in row
        // order, and an empty middle part leaves lastAt unset.
        for (const QString& spec : contacts) {
            const QStringList parts = spec.split(u'|');
            Contact c;
            c.user.id = id++;
            c.user.firstName = parts[0];
            if (!parts[1].isEmpty())
                c.lastAt = parts[1];
            if (parts[2] == "pin")
                pinned.insert(c.user.id);
            list.append(c);
        }
        sortContacts(list, pinned);
        QStringList names;
        for (const Contact& c : list)
            names.append(c.user.firstName);
        QCOMPARE(names, order);
    }

    // Moving one changed contact must give the order a full sort would.
    void repositionMatchesAFullSort() {
        // The fixed seed makes the 200 random rounds repeat identically on every run.
        QRandomGenerator rng(42);
        for (int round = 0; round < 200; ++round) {
            QList<Contact> list;
            QSet<qint64> pinned;
            const int n = 1 + int(rng.bounded(12));
            for (int i = 0; i < n; ++i) {
                Contact c;
                c.user.id = i + 1;
                c.user.firstName = QStringLiteral("N%1").arg(i, 2, 10, QLatin1Char('0'));
                // About three contacts in four get a time, each one minute after the previous, so
                // no two starting times are equal.
                if (rng.bounded(4) != 0)
                    c.lastAt = QDateTime::fromSecsSinceEpoch(1768000000 + i * 60, Qt::UTC)
                                   .toString(Qt::ISODate);
                // About one contact in five is pinned.
                if (rng.bounded(5) == 0)
                    pinned.insert(c.user.id);
                list.append(c);
            }
            sortContacts(list, pinned);
            const qsizetype changed = rng.bounded(n);
            // The changed contact gets a time on a 30-second offset, so it never equals a starting
            // time. It may land past all of them, since 60 × 13 goes beyond the last contact's 60
            // × 11. Otherwise, about one time in three, its time is cleared.
            list[changed].lastAt =
                rng.bounded(3) == 0
                    ? std::optional<QString>()
                    : QDateTime::fromSecsSinceEpoch(1768000000 + 30 + 60 * rng.bounded(14), Qt::UTC)
                          .toString(Qt::ISODate);
            // The expected order comes from a full sort of the mutated copy. repositionContact is
            // only told which index changed.
            QList<Contact> expected = list;
            sortContacts(expected, pinned);
            repositionContact(list, changed, pinned);
            QList<qint64> got, want;
            for (const Contact& c : list)
                got.append(c.user.id);
            for (const Contact& c : expected)
                want.append(c.user.id);
            QCOMPARE(got, want);
        }
    }

    void loadMergesContactsUsersAndSelf() {
        ChatProviderFixture f;
        f.make();
        f.chats->togglePin(ChatProviderFixture::kMe); // keep self out of the way of the order
        f.chats->setSelfUser(UserMini::fromJson(userJson(1, "Me", "Myself")));
        // Ada has 2 unread and Bob 1, so the total is 3. Bob's later last_at puts him first. The
        // directory repeats self and Ada and adds Cy (11), whose extra argument is checked as
        // online presence below.
        f.answer("GET", "/chat/contacts/",
                 contactsReply({contactJson(9, "Ada", "L", 2, "2026-01-15T09:00:00Z",
                                            {{"id", 5}, {"content", "hi"}}),
                                contactJson(10, "Bob", "S", 1, "2026-01-15T09:30:00Z")}));
        f.answer("GET", "/users/",
                 HttpReply::json(200, {{"users", QJsonArray{userJson(1, "Me", "Myself"),
                                                            userJson(9, "Ada", "Other"),
                                                            userJson(11, "Cy", "N", true)}}}));
        QSignalSpy listChanged(f.chats.get(), &ChatProvider::contactsChanged);
        QVERIFY(test::waitFor(f.chats->loadContacts()));

        // The service's conversations, then colleagues not written to, then self.
        QCOMPARE(ids(f.chats->contacts()), (QList<qint64>{10, 9, 11, 1}));
        // Ada's contact entry keeps its last name "L" rather than taking "Other" from the
        // directory.
        QCOMPARE(f.chats->getContactForUser(9)->user.lastName, QString("L"));
        QCOMPARE(f.chats->totalUnread(), 3);
        QVERIFY(!f.chats->isLoadingContacts());
        QCOMPARE(f.presence.statusOf(11), PresenceStatus::online);
        QVERIFY(listChanged.count() >= 1);

        // Without the directory the conversations and self are still listed.
        test::LogCapture log;
        // The directory now fails. Cy, who came only from the directory, drops out of the rebuilt
        // list.
        f.answer("GET", "/users/", HttpReply::json(500, {{"detail", "boom"}}));
        QVERIFY(test::waitFor(f.chats->loadContacts()));
        QVERIFY(log.contains("Load all users error: "));
        QCOMPARE(ids(f.chats->contacts()), (QList<qint64>{10, 9, 1}));

        // A failed load keeps the list as it was.
        f.answer("GET", "/chat/contacts/", HttpReply::json(503, {}));
        QVERIFY(test::waitFor(f.chats->loadContacts()));
        QVERIFY(log.contains("Load contacts error: "));
        QCOMPARE(ids(f.chats->contacts()), (QList<qint64>{10, 9, 1}));
        QVERIFY(!f.chats->isLoadingContacts());
    }

    void selfEntryFromTheServiceIsListedOnce() {
        ChatProviderFixture f;
        f.make();
        // The service lists self as contact 1. The directory answers with a bare array of ids.
        f.answer("GET", "/chat/contacts/",
                 contactsReply({contactJson(1, "Me", "Served"), contactJson(9, "Ada", "L")}));
        f.answer("GET", "/users/",
                 HttpReply::raw(200, "[{\"id\":1},{\"id\":9}]", "application/json"));
        f.chats->setSelfUser(UserMini::fromJson(userJson(1, "Me", "Local")));
        QVERIFY(test::waitFor(f.chats->loadContacts()));
        QCOMPARE(ids(f.chats->contacts()), (QList<qint64>{1, 9})); // self is pinned
        // The service's own entry for self is kept instead of the local profile.
        QCOMPARE(f.chats->getContactForUser(1)->user.lastName, QString("Served"));
        // Once the list holds self, setting the profile again adds nothing.
        f.chats->setSelfUser(UserMini::fromJson(userJson(1, "Me", "Local")));
        QCOMPARE(f.chats->contacts().size(), 2);
    }

    // ---- socket events ----

    void newMessageInTheOpenConversation_data() {
        QTest::addColumn<bool>("focused");
        QTest::newRow("window focused") << true;
        QTest::newRow("window unfocused") << false;
    }
    void newMessageInTheOpenConversation() {
        QFETCH(bool, focused);
        ChatProviderFixture f;
        f.make();
        QVERIFY(f.up());
        loadTwoContacts(f);
        f.answer("GET", "/chat/conversations/9/messages/", historyPage({}));
        f.answer("POST", "/chat/conversations/9/read/", HttpReply::json(200, {}));
        // Opening fetches the history and posts a read mark. The counts below are baselines, taken
        // so that only what the new message adds is measured.
        QVERIFY(test::waitFor(f.chats->openConversation(9)));
        const int readMarks = f.requests("POST", "/chat/conversations/9/read/");
        const int opened = f.sentFrames("opened_conversation").size();
        QCOMPARE(opened, 1);

        // Focus is set only after opening, so it affects only the handling of the new frame.
        f.focus.focused = focused;
        QSignalSpy inserted(f.chats->messagesModel(), &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(f.chats->messagesModel(), &QAbstractItemModel::modelReset);
        QVERIFY(f.deliver({newMessageFrame(100, 9, 1, "hello")}));
        f.pump();

        QCOMPARE(ids(f.chats->messages()), QList<qint64>{100});
        // The message is appended as an inserted row, not by resetting the model.
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(reset.count(), 0);
        // The read mark and the opened_conversation frame are repeated only when the window has
        // focus. When it does not, the message counts as unread instead.
        QCOMPARE(f.requests("POST", "/chat/conversations/9/read/"), readMarks + (focused ? 1 : 0));
        // QTRY waits because the frame may be sent after the event loop runs.
        QTRY_COMPARE(f.sentFrames("opened_conversation").size(), opened + (focused ? 1 : 0));
        const Contact ada = *f.chats->getContactForUser(9);
        QCOMPARE(ada.unread, focused ? 0 : 1);
        QCOMPARE(ada.lastMessage->content, std::optional<QString>("hello"));
        QCOMPARE(ada.lastMessage->id, std::optional<qint64>(100));
        QCOMPARE(f.chats->totalUnread(), focused ? 0 : 1);
        // The contact with the newest message moves to the top of the list.
        QCOMPARE(f.chats->contacts().first().user.id, 9);

        // The same message again (another session echoing it) is not shown twice.
        QVERIFY(f.deliver({newMessageFrame(100, 9, 1, "hello")}));
        QCOMPARE(f.chats->messages().size(), 1);
    }

    void newMessagesThatAddNothing() {
        test::LogCapture log;
        ChatProviderFixture f;
        f.make();
        QVERIFY(f.up());
        loadTwoContacts(f);
        QSignalSpy changed(f.chats.get(), &ChatProvider::changed);
        QVERIFY(f.deliver({
            // our own message, echoed: ignored entirely
            newMessageFrame(200, 1, 9, "mine"),
            // a sender without a contact: no contact is made for them
            newMessageFrame(201, 42, 1, "stranger"),
            // no sender at all fails the frame
            f.frame({{"type", "new_message"}, {"message", QJsonObject{{"id", 202}}}}),
        }));
        // Neither the echoed message nor the stranger's message changes the list, the unread total
        // or Ada's preview.
        QCOMPARE(ids(f.chats->contacts()), (QList<qint64>{9, 10}));
        QCOMPARE(f.chats->totalUnread(), 0);
        QVERIFY(!f.chats->getContactForUser(9)->lastMessage);
        QCOMPARE(changed.count(), 1); // the stranger's frame only
        // The logged parse error names the missing field.
        QVERIFY(log.lineContaining("WS parse error: ").contains("sender_id"));
    }

    void deletedForEveryoneReplacesThePreview() {
        ChatProviderFixture f;
        f.make();
        QVERIFY(f.up());
        // The preview carries a media type and sender fields, so the test can check which of them
        // survive the delete.
        f.answer("GET", "/chat/contacts/",
                 contactsReply({contactJson(9, "Ada", "L", 0, "2026-01-15T09:00:00Z",
                                            {{"id", 300},
                                             {"content", "secret"},
                                             {"media_type", "image"},
                                             {"sender_id", 9},
                                             {"sender_name", "Ada L"},
                                             {"created_at", "2026-01-15T09:00:00Z"}})}));
        QVERIFY(test::waitFor(f.chats->loadContacts()));
        f.answer("GET", "/chat/conversations/9/messages/",
                 historyPage({restMessage(300, 9, 1, "secret"), restMessage(299, 1, 9, "ok")}));
        f.answer("POST", "/chat/conversations/9/read/", HttpReply::json(200, {}));
        QVERIFY(test::waitFor(f.chats->openConversation(9)));

        // A message id sent as a string is accepted.
        QVERIFY(f.deliver({R"({"type":"message_deleted_everyone","message_id":"300"})"}));
        const ChatMessage& gone = f.chats->messages().at(0);
        // The message stays in the list, flagged as deleted and with its content emptied.
        QVERIFY(gone.deletedForEveryone());
        QCOMPARE(gone.content(), QString());
        const LastMessage last = *f.chats->getContactForUser(9)->lastMessage;
        // The preview text is replaced while its sender and time are kept. The media type is
        // dropped, so the preview no longer reads as an image.
        QCOMPARE(last.content, std::optional<QString>("This message was deleted"));
        QCOMPARE(last.preview(), QString("This message was deleted"));
        QCOMPARE(last.senderId, std::optional<qint64>(9));
        QCOMPARE(last.senderName, std::optional<QString>("Ada L"));
        QCOMPARE(last.createdAt, std::optional<QString>("2026-01-15T09:00:00Z"));
        QCOMPARE(last.mediaType, std::nullopt);
    }

    void loadedMessagesFollowStatusReactionEditAndDeleteEvents() {
        ChatProviderFixture f;
        f.make();
        QVERIFY(f.up());
        // History pages list the newest message first: 8, 7, 6.
        f.answer("GET", "/chat/conversations/9/messages/",
                 historyPage({restMessage(8, 1, 9, "c"), restMessage(7, 1, 9, "b"),
                              restMessage(6, 9, 1, "a")}));
        f.answer("POST", "/chat/conversations/9/read/", HttpReply::json(200, {}));
        QVERIFY(test::waitFor(f.chats->openConversation(9)));
        QSignalSpy rowChanged(f.chats->messagesModel(), &QAbstractItemModel::dataChanged);
        // The bulk update skips the unreadable id "x". The bulk frame with no status leaves
        // message 8 at "read". Deleting for me removes message 6 instead of changing its row.
        QVERIFY(f.deliver({
            R"({"type":"message_status","message_id":"8","status":"read"})",
            R"({"type":"message_status_bulk","message_ids":["7",6,"x"],"status":"delivered"})",
            R"({"type":"message_status_bulk","message_ids":[8]})",
            R"({"type":"message_reaction","message_id":6,"reactions":{"👍":[9,1]}})",
            R"({"type":"message_edited","message_id":7,"content":"b2"})",
            R"({"type":"message_deleted_me","message_id":6})",
        }));
        const auto& m = f.chats->messages();
        QCOMPARE(ids(m), (QList<qint64>{8, 7}));
        QCOMPARE(m.at(0).status(), QString("read"));
        QCOMPARE(m.at(1).status(), QString("delivered"));
        QCOMPARE(m.at(1).content(), QString("b2"));
        QVERIFY(m.at(1).isEdited());
        // Five row changes: one status, two from the first bulk frame (7 and 6), one reaction and
        // one edit.
        QCOMPARE(rowChanged.count(), 5); // status, 2 bulk, reaction, edit
    }

    void typingFlagExpiresAfterFiveSeconds() {
        ChatProviderFixture f;
        f.make();
        QVERIFY(f.up());
        QVERIFY(f.deliver({R"({"type":"typing","sender_id":9,"is_typing":true})"}));
        QVERIFY(f.chats->isUserTyping(9));
        f.backend.clock.advance(3s);
        // Another frame while typing goes on starts the five seconds again.
        QVERIFY(f.deliver({R"({"type":"typing","sender_id":"9","is_typing":true})"}));
        f.backend.clock.advance(4999ms);
        QVERIFY(f.chats->isUserTyping(9));
        QSignalSpy changed(f.chats.get(), &ChatProvider::changed);
        // Exactly 5000 ms after the last frame the flag clears, with one change signal.
        f.backend.clock.advance(1ms);
        QVERIFY(!f.chats->isUserTyping(9));
        QCOMPARE(changed.count(), 1);
        // An explicit stop clears at once.
        QVERIFY(f.deliver({R"({"type":"typing","sender_id":9,"is_typing":true})",
                           R"({"type":"typing","sender_id":9,"is_typing":"yes"})"}));
        QVERIFY(!f.chats->isUserTyping(9));
    }

    void reconnectRefreshKeepsOwnPendingAndRecentMessages() {
        ChatProviderFixture f;
        f.make();
        QVERIFY(f.up());
        // The first page reports more history. The page fetched after reconnecting reports none.
        f.answerInTurn("GET", "/chat/conversations/9/messages/",
                       {historyPage({restMessage(1, 9, 1, "old from Ada")}, true),
                        historyPage({restMessage(2, 9, 1, "new from Ada")}, false)});
        f.answer("POST", "/chat/conversations/9/read/", HttpReply::json(200, {}));
        QVERIFY(test::waitFor(f.chats->openConversation(9)));
        QVERIFY(f.chats->hasMoreMessages());

        // Confirmed a minute ago, confirmed ten seconds ago, then one queued.
        QVERIFY(f.deliver(
            {f.frame({{"type", "message_sent"},
                      {"message", wsMessage(50, 1, 9, "a minute ago", f.localTime(-60))}}),
             f.frame({{"type", "message_sent"},
                      {"message", wsMessage(51, 1, 9, "ten seconds ago", f.localTime(-10))}})}));
        // The queued message shows at the top with id 0, under the temp id returned here.
        const QString queued = f.chats->sendTextMessage("queued");
        QCOMPARE(ids(f.chats->messages()), (QList<qint64>{0, 51, 50, 1}));

        QSignalSpy reset(f.chats->messagesModel(), &QAbstractItemModel::modelReset);
        // Reconnecting refetches the open conversation and replaces the list with a single model
        // reset.
        f.ws.forceReconnect();
        QTRY_COMPARE(f.requests("GET", "/chat/conversations/9/messages/"), 2);
        QTRY_COMPARE(reset.count(), 1);
        // After the refresh, the pending message and the confirmation from ten seconds ago remain,
        // next to the new page's 2. Message 50, from a minute ago, and the old history are
        // dropped.
        QCOMPARE(ids(f.chats->messages()), (QList<qint64>{0, 51, 2}));
        QCOMPARE(f.chats->messages().at(0).tempId(), std::optional<QString>(queued));
        QVERIFY(!f.chats->hasMoreMessages());
    }

    // ---- history ----

    void loadMoreOnlyWhenThereIsMoreAndNothingRuns() {
        ChatProviderFixture f;
        f.make();
        const QString path = "/chat/conversations/9/messages/";
        f.answerInTurn(
            "GET", path,
            {historyPage({restMessage(20, 9, 1, "b"), restMessage(19, 9, 1, "a")}, true, 300),
             historyPage({restMessage(18, 9, 1, "older")}, false)});
        f.answer("POST", "/chat/conversations/9/read/", HttpReply::json(200, {}));

        // With no conversation open, the call returns an already finished future and sends
        // nothing.
        QVERIFY(f.chats->loadMoreMessages().isFinished()); // nothing open
        auto opening = f.chats->openConversation(9);
        QVERIFY(f.chats->isLoadingMessages());
        // Ignored, because the opening load is still running. Only one request is counted
        // afterwards.
        f.chats->loadMoreMessages(); // a load runs
        QVERIFY(test::waitFor(opening));
        QCOMPARE(f.requests("GET", path), 1);

        QVERIFY(test::waitFor(f.chats->loadMoreMessages()));
        QCOMPARE(f.requests("GET", path), 2);
        // The older page is asked for with the oldest loaded id, 19, as before_id.
        QCOMPARE(f.backend.server.requestsTo(f.route(path)).last().query,
                 QString("limit=50&before_id=19"));
        QCOMPARE(ids(f.chats->messages()), (QList<qint64>{20, 19, 18}));
        QVERIFY(!f.chats->hasMoreMessages());

        // Once no more history is reported, the call finishes at once and sends no request, even
        // after pumping.
        QVERIFY(f.chats->loadMoreMessages().isFinished()); // nothing more
        f.pump();
        QCOMPARE(f.requests("GET", path), 2);
    }

    void malformedHistoryPageFailsAsAWhole() {
        test::LogCapture log;
        ChatProviderFixture f;
        f.make();
        const QString path = "/chat/conversations/9/messages/";
        QJsonObject bad = restMessage(17, 9, 1, "x");
        bad.insert("content", 5);
        // The second page mixes a valid message with one whose content is a number.
        f.answerInTurn("GET", path,
                       {historyPage({restMessage(19, 9, 1, "a")}, true),
                        historyPage({restMessage(18, 9, 1, "fine"), bad}, true)});
        f.answer("POST", "/chat/conversations/9/read/", HttpReply::json(200, {}));
        QVERIFY(test::waitFor(f.chats->openConversation(9)));

        QVERIFY(test::waitFor(f.chats->loadMoreMessages()));
        QVERIFY(log.contains("Load more messages error: "));
        QVERIFY(log.lineContaining("History page rejected: ").contains("content"));
        // The whole page is rejected: 18 is not added, more history is still reported, and loading
        // ends.
        QCOMPARE(ids(f.chats->messages()), QList<qint64>{19});
        QVERIFY(f.chats->hasMoreMessages());
        QVERIFY(!f.chats->isLoadingMessages());
    }

    void openingFailsWithoutLosingTheRest() {
        test::LogCapture log;
        ChatProviderFixture f;
        f.make();
        // The queued message sits in the outbox before the conversation is opened.
        f.outbox.add({.tempId = "t-1",
                      .content = "queued",
                      .receiverId = 9,
                      .createdAt = "2026-01-15T09:59:00.000"});
        f.answer("GET", "/chat/conversations/9/messages/", HttpReply::json(500, {}));
        QVERIFY(test::waitFor(f.chats->openConversation(9)));
        QVERIFY(log.contains("Load messages error: "));
        // No read mark is posted when the history failed to load.
        QCOMPARE(f.requests("POST", "/chat/conversations/9/read/"), 0);
        // The queued message is shown all the same, as pending.
        QCOMPARE(f.chats->messages().size(), 1);
        QCOMPARE(f.chats->messages().at(0).status(), QString("pending"));
        QCOMPARE(f.chats->messages().at(0).receiverId(), std::optional<qint64>(9));
        QVERIFY(!f.chats->isLoadingMessages());
        // The conversation still counts as open despite the failed load.
        QCOMPARE(f.chats->activeUserId(), std::optional<qint64>(9));
    }

    void lateHistoryAnswerIsDropped_data() {
        QTest::addColumn<qint64>("second");
        QTest::newRow("another conversation opened") << qint64(10);
        QTest::newRow("the same one opened again") << qint64(9);
    }
    void lateHistoryAnswerIsDropped() {
        QFETCH(qint64, second);
        ChatProviderFixture f;
        f.make();
        // Conversation 9 answers "slow" first and "fast" second. The first answer is the one
        // superseded.
        f.answerInTurn("GET", "/chat/conversations/9/messages/",
                       {historyPage({restMessage(1, 9, 1, "slow")}, true, 400),
                        historyPage({restMessage(2, 9, 1, "fast")})});
        f.answer("GET", "/chat/conversations/10/messages/",
                 historyPage({restMessage(3, 10, 1, "bob")}));
        f.answer("POST", "/chat/conversations/9/read/", HttpReply::json(200, {}));
        f.answer("POST", "/chat/conversations/10/read/", HttpReply::json(200, {}));

        auto first = f.chats->openConversation(9);
        // The second open starts before the first answer arrives.
        auto latest = f.chats->openConversation(second);
        QVERIFY(test::waitFor(latest));
        QVERIFY(test::waitFor(first));
        f.pump();
        QCOMPARE(f.chats->activeUserId(), std::optional<qint64>(second));
        // Only the latest open's answer is shown. Even reopening the same conversation drops the
        // older reply, so message 2 appears rather than 1.
        QCOMPARE(ids(f.chats->messages()), QList<qint64>{second == 9 ? 2 : 3});
        // hasMoreMessages comes from the kept reply, which reports no more, not from the dropped
        // one, which reported more.
        QVERIFY(!f.chats->hasMoreMessages());
        QVERIFY(!f.chats->isLoadingMessages());
    }

    void jumpLoadsThePageAroundAMessage() {
        ChatProviderFixture f;
        f.make();
        f.answer("GET", "/chat/conversations/9/messages/",
                 historyPage({restMessage(90, 9, 1, "latest")}, true));
        f.answer("POST", "/chat/conversations/9/read/", HttpReply::json(200, {}));
        QVERIFY(test::waitFor(f.chats->openConversation(9)));

        auto loaded = f.chats->ensureMessageLoaded(90);
        // A message already loaded needs no request: the future is already finished with result 0.
        QVERIFY(loaded.isFinished());
        QCOMPARE(loaded.result(), 0);

        QJsonArray around{restMessage(41, 9, 1, "a"), restMessage(42, 1, 9, "b"),
                          restMessage(43, 9, 1, "c")};
        f.answer(
            "GET", "/chat/conversations/9/messages/",
            HttpReply::json(
                200, {{"messages", around}, {"has_more_before", true}, {"has_more_after", true}}));
        // A message not loaded fetches the page around it and finishes with result 1. That page
        // reports history on both sides.
        auto jump = f.chats->ensureMessageLoaded(42);
        QVERIFY(test::waitFor(jump));
        QCOMPARE(jump.result(), 1);
        QCOMPARE(ids(f.chats->messages()), (QList<qint64>{43, 42, 41}));
        QVERIFY(f.chats->hasNewerMessages());
        QVERIFY(f.chats->hasMoreMessages());

        f.answer("GET", "/chat/conversations/9/messages/",
                 historyPage({restMessage(90, 9, 1, "latest")}, true));
        // Returning fetches the latest page again and clears the newer-messages flag.
        QVERIFY(test::waitFor(f.chats->returnToLatest()));
        QVERIFY(!f.chats->hasNewerMessages());
        QCOMPARE(ids(f.chats->messages()), QList<qint64>{90});
    }

    // ---- local state ----

    void draftsNotifyAtOnceOnlyWhenADraftAppearsOrGoes() {
        ChatProviderFixture f;
        f.make();
        QSignalSpy changed(f.chats.get(), &ChatProvider::changed);
        // A draft appearing is announced at once.
        f.chats->setDraft(9, "h");
        QCOMPARE(changed.count(), 1);
        f.chats->setDraft(9, "he");
        f.backend.clock.advance(300ms);
        // Edits are debounced and each one restarts the wait. "hel" at 300 ms is announced at 800
        // ms, 500 ms later, not at 799 ms.
        f.chats->setDraft(9, "hel");
        f.backend.clock.advance(499ms);
        QCOMPARE(changed.count(), 1);
        f.backend.clock.advance(1ms);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(f.chats->getDraft(9), QString("hel"));
        // Clearing the draft is announced at once, and no debounced signal follows later.
        f.chats->setDraft(9, "");
        QCOMPARE(changed.count(), 3);
        QCOMPARE(f.chats->getDraft(9), QString());
        f.backend.clock.advance(1s);
        QCOMPARE(changed.count(), 3);
    }

    void highlightClearsAfterItsTime() {
        ChatProviderFixture f;
        f.make();
        f.chats->highlightMessage(5);
        f.backend.clock.advance(2000ms);
        // The second highlight restarts the time, so it clears at 2000 + 2500 ms, not 2500 ms
        // after the first.
        f.chats->highlightMessage(6); // restarts the time
        f.backend.clock.advance(2499ms);
        QCOMPARE(f.chats->highlightedMessageId(), std::optional<qint64>(6));
        f.backend.clock.advance(1ms);
        QCOMPARE(f.chats->highlightedMessageId(), std::nullopt);
    }

    void reactionToggleIsLocalThenSent() {
        ChatProviderFixture f;
        f.make();
        QVERIFY(f.up());
        QJsonObject liked = restMessage(6, 9, 1, "a");
        liked.insert("reactions", QJsonObject{{"👍", QJsonArray{9, 1}}});
        f.answer("GET", "/chat/conversations/9/messages/", historyPage({liked}));
        f.answer("POST", "/chat/conversations/9/read/", HttpReply::json(200, {}));
        QVERIFY(test::waitFor(f.chats->openConversation(9)));

        // Toggling removes this user (1) from the existing reaction, leaving only 9.
        f.chats->toggleReaction(6, "👍");
        QCOMPARE(f.chats->messages().at(0).reactions().usersOf("👍"), QList<qint64>{9});
        f.chats->toggleReaction(6, "🎉");
        // A new emoji is added after the existing one.
        QCOMPARE(f.chats->messages().at(0).reactions().emojis(), (QStringList{"👍", "🎉"}));
        f.chats->toggleReaction(77, "👍"); // not loaded: sent all the same
        f.chats->toggleReaction(0, "👍");  // no id: nothing
        // Three frames go out: the two toggles on message 6 and the one on 77. Id 0 sends nothing.
        QTRY_COMPARE(f.sentFrames("react_message").size(), 3);
    }

    void anotherUserStartsFromACleanState() {
        ChatProviderFixture f;
        f.make();
        QVERIFY(f.up());
        loadTwoContacts(f);
        f.answer("GET", "/chat/conversations/9/messages/",
                 historyPage({restMessage(5, 9, 1, "a")}));
        f.answer("POST", "/chat/conversations/9/read/", HttpReply::json(200, {}));
        QVERIFY(test::waitFor(f.chats->openConversation(9)));
        f.chats->setSelfUser(UserMini::fromJson(userJson(1, "Me", "")));
        f.chats->setDraft(9, "draft");
        f.chats->highlightMessage(5);
        f.chats->sendTextMessage("unanswered");
        QVERIFY(f.deliver({R"({"type":"typing","sender_id":9,"is_typing":true})"}));

        // The same user signing in again keeps everything.
        f.chats->setCurrentUserId(1);
        // Signing in again as the same user keeps everything, including the three contacts: Ada,
        // Bob and self.
        QCOMPARE(f.chats->contacts().size(), 3);

        // A contact load of the previous user that answers late is dropped.
        HttpReply slow =
            HttpReply::json(200, {{"contacts", QJsonArray{contactJson(9, "Ada", "L")}}});
        // The contacts reply is held back 300 ms so it arrives after the user switch.
        slow.delayMs = 300;
        f.answer("GET", "/chat/contacts/", slow);
        auto late = f.chats->loadContacts();

        QSignalSpy listChanged(f.chats.get(), &ChatProvider::contactsChanged);
        // A different user clears contacts, self, the open conversation, drafts, typing and
        // highlight, with a single contactsChanged signal.
        f.chats->setCurrentUserId(2);
        QCOMPARE(f.chats->currentUserId(), 2);
        QVERIFY(f.chats->contacts().isEmpty());
        QCOMPARE(f.chats->selfUser(), std::nullopt);
        QCOMPARE(f.chats->activeUserId(), std::nullopt);
        QVERIFY(f.chats->messages().isEmpty());
        QCOMPARE(f.chats->getDraft(9), QString());
        QVERIFY(!f.chats->isUserTyping(9));
        QCOMPARE(f.chats->highlightedMessageId(), std::nullopt);
        QCOMPARE(listChanged.count(), 1);
        QVERIFY(test::waitFor(late));
        // The late reply finishes its future without refilling the list, and the loading flag
        // still ends.
        QVERIFY(f.chats->contacts().isEmpty());
        QVERIFY(!f.chats->isLoadingContacts());

        // Clearing the session resets the current user id to 0.
        f.chats->clearSession();
        QCOMPARE(f.chats->currentUserId(), 0);
    }
};

QTEST_GUILESS_MAIN(TestChatProvider)
#include "tst_chat_provider.moc"
