/*
 * Integration tests for GroupProvider, the state behind the group list and the open group's
 * messages. It is wired to a real ChatService over a scripted HTTP backend and a real
 * WebSocketService over a scripted socket server. Each test builds a Fixture, lists and opens
 * groups, then pushes socket frames and checks the provider's lists, unread counts, typing users
 * and outbox entries, plus the signals its item models emit. The provider's own fake clock drives
 * its confirm timers and typing expiry. Delayed REST replies check that stale pages, stale group
 * lists and uploads for another group do not overwrite newer state.
 */
#include "core/random.h"
#include "providers/group_list_model.h"
#include "providers/group_provider.h"
#include "providers/message_list_model.h"
#include "providers/presence_provider.h"
#include "services/api_error.h"
#include "services/chat_service.h"
#include "services/outbox_service.h"
#include "services/websocket_service.h"
#include "support/backend_fixture.h"
#include "support/fake_connectivity_monitor.h"
#include "support/fake_idle_probe.h"
#include "support/future_wait.h"
#include "support/log_capture.h"
#include "support/test_ws_server.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

using namespace selvarin;
using namespace std::chrono_literals;
using test::HttpReply;

namespace {

// The signed-in user's id, passed to the provider as its current user; messages built with
// mine=true carry it as sender.
constexpr qint64 kMe = 7;

// Serializes without whitespace, the form in which frames are pushed to the socket.
QString compact(const QJsonObject& o) {
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Builds a socket frame from the given fields plus a type key. The fields are taken by value, so
// the caller's object is left untouched.
QString frame(const QString& type, QJsonObject fields) {
    fields.insert("type", type);
    return compact(fields);
}

// member_count is taken from the members array, so a group built without members reports 0.
QJsonObject groupJson(qint64 id, const QString& name, bool onlyAdmin = false,
                      const QJsonArray& members = {}) {
    return {{"id", id},
            {"name", name},
            {"only_admin_can_send", onlyAdmin},
            {"member_count", members.size()},
            {"members", members}};
}

QJsonObject member(qint64 userId, const QString& name, bool online) {
    return {{"user_id", userId}, {"name", name}, {"is_online", online}};
}

// sender_id is kMe for own messages and 9 otherwise. The default created_at is a minute before the
// times the tests use for newly arriving messages.
QJsonObject messageJson(qint64 id, qint64 groupId, const QString& content, bool mine = false,
                        const QString& createdAt = "2026-01-15T09:59:00") {
    return {{"id", id},
            {"group_id", groupId},
            {"content", content},
            {"is_mine", mine},
            {"sender_id", mine ? kMe : 9},
            {"sender_name", mine ? "Me" : "Ada"},
            {"created_at", createdAt},
            {"status", "sent"}};
}

// One page of history, oldest first. The provider lists it newest first, so a page of 60 then 61
// reads back as 61, 60.
QJsonObject page(const QJsonArray& oldestFirst, bool hasMore = false) {
    return {{"messages", oldestFirst}, {"has_more", hasMore}};
}

QList<qint64> groupIds(const QList<Group>& groups) {
    QList<qint64> out;
    for (const Group& g : groups)
        out.append(g.id);
    return out;
}

QList<qint64> messageIds(const QList<ChatMessage>& messages) {
    QList<qint64> out;
    for (const ChatMessage& m : messages)
        out.append(m.id());
    return out;
}

// The group state wired as the program wires it: REST against a scripted
// HTTP server, the socket against a scripted socket server. The provider
// runs on its own virtual clock, so that its 20-second confirm timers can be
// driven without moving the socket's keep-alive time.
struct Fixture {
    test::BackendFixture backend;
    // A fixed seed, so the random values the services draw repeat from run to run.
    SeededRandom random{11};
    test::FakeIdleProbe idle;
    test::FakeConnectivityMonitor net;
    test::TestWsServer wsServer;
    test::FakeClock wsClock;
    // The last argument is the token refresh the socket may call; here it always reports success
    // at once.
    WebSocketService ws{backend.storage, wsServer.origin(), wsClock, random, idle, net, [] {
                            return QtFuture::makeReadyFuture(RefreshResult::ok);
                        }};
    PresenceProvider presence{ws};
    ChatService chat{backend.api};
    OutboxService outbox{backend.prefs};
    test::FakeClock clock;
    // Held by pointer so it can be built in the constructor body, after sign-in and after the
    // group list has an answer.
    std::unique_ptr<GroupProvider> groups;
    // Counts the fence frames the socket has dispatched; deliver waits on this count.
    int fences = 0;

    // online=false leaves the socket unconnected, so sends made before goOnline have no link.
    explicit Fixture(bool online = true) {
        backend.signIn();
        outbox.init();
        // Registered before any group traffic, so every fence frame is counted.
        ws.on("fence", [this](const QJsonObject&) { ++fences; });
        // Gives the groups endpoint an answer before the provider exists, so any list request it
        // makes from the start is answered.
        answer("GET", "/chat/groups/", HttpReply::json(200, {{"groups", QJsonArray()}}));
        groups = std::make_unique<GroupProvider>(chat, ws, presence, outbox, clock, random, kMe);
        if (online)
            goOnline();
    }
    // Destroys the provider explicitly in the destructor body, before the fixture's members are
    // torn down.
    ~Fixture() { groups.reset(); }

    void goOnline() {
        ws.connect();
        // Waits up to 5 seconds; a socket that does not connect in that time aborts the run.
        if (!QTest::qWaitFor([this] { return ws.isConnected(); }, 5000))
            qFatal("the socket did not come up");
    }
    // Scripts a single reply for the route that BackendFixture::route builds from the path.
    void answer(const QByteArray& method, const QString& path, HttpReply reply) {
        backend.server.script(method, test::BackendFixture::route(path), {reply});
    }
    int requests(const QByteArray& method, const QString& path) const {
        return backend.server.count(method, test::BackendFixture::route(path));
    }
    // Pushes frames and waits until the socket has dispatched all of them.
    bool deliver(const QStringList& frames) {
        // One fence is pushed per call, so the target is one more than the fences seen so far.
        // Because the fence follows the frames, reaching it means each earlier frame was handled.
        const int target = fences + 1;
        for (const QString& f : frames)
            wsServer.push(f);
        wsServer.push(R"({"type":"fence"})");
        return QTest::qWaitFor([&] { return fences == target; }, 5000);
    }
    // The payloads the socket server received for the given action, in the order received.
    QList<QJsonObject> sent(const QString& action) const {
        return wsServer.receivedActions(action);
    }

    // Replaces the scripted list and waits for loadGroups to finish; aborts the run if it does
    // not.
    void listGroups(const QJsonArray& list) {
        answer("GET", "/chat/groups/", HttpReply::json(200, {{"groups", list}}));
        if (!test::waitFor(groups->loadGroups()))
            qFatal("no group list");
    }
    // History and details of one group, both given the same delay, so a test can look at the state
    // while both requests are still in flight.
    void scriptGroup(qint64 id, const QJsonArray& messages, const QJsonObject& details,
                     int delayMs = 0) {
        HttpReply history = HttpReply::json(200, page(messages));
        history.delayMs = delayMs;
        HttpReply info = HttpReply::json(200, details);
        info.delayMs = delayMs;
        answer("GET", QStringLiteral("/chat/groups/%1/messages/").arg(id), history);
        answer("GET", QStringLiteral("/chat/groups/%1/info/").arg(id), info);
    }
    // Opens the group with the details name G<id>, for example G1 for group 1.
    // openingFailsAsAWhole relies on that name.
    void open(qint64 id, const QJsonArray& messages = {}) {
        scriptGroup(id, messages, groupJson(id, QStringLiteral("G%1").arg(id)));
        if (!test::waitFor(groups->openGroupChat(id)))
            qFatal("the group did not open");
    }
    // A confirmation of one of our text messages.
    QString confirmation(const QString& tempId, qint64 id, qint64 groupId) const {
        QJsonObject message = messageJson(id, groupId, "hello", true, "2026-01-15T10:00:01");
        message.insert("temp_id", tempId);
        return frame("group_message_sent", {{"temp_id", tempId}, {"message", message}});
    }
};

} // namespace

class TestGroupProvider : public QObject {
    Q_OBJECT
private slots:
    // The frame is always for group 3; openGroup 1 in the own-message row opens a different group.
    // Unread grows only for someone else's message in a group that is not open. The message is
    // inserted into the list only when group 3 is the open group.
    void newGroupMessage_data() {
        QTest::addColumn<qint64>("openGroup"); // 0: none
        QTest::addColumn<bool>("mine");
        QTest::addColumn<int>("unread");
        QTest::addColumn<bool>("inserted");
        QTest::newRow("other group, from someone else") << qint64(0) << false << 1 << false;
        QTest::newRow("other group, own message") << qint64(1) << true << 0 << false;
        QTest::newRow("the open group") << qint64(3) << false << 0 << true;
    }
    void newGroupMessage() {
        QFETCH(qint64, openGroup);
        QFETCH(bool, mine);
        QFETCH(int, unread);
        QFETCH(bool, inserted);
        Fixture f;
        f.listGroups({groupJson(1, "One"), groupJson(2, "Two"), groupJson(3, "Three")});
        if (openGroup)
            f.open(openGroup, {messageJson(50, openGroup, "older")});
        auto* model = f.groups->messagesModel();
        // The tester checks the model's invariants on each of its signals and reports any breach
        // as a test failure.
        QAbstractItemModelTester tester(model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserts(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        QSignalSpy listChanged(f.groups.get(), &GroupProvider::groupsChanged);
        auto* groupRows = f.groups->groupsModel();
        QAbstractItemModelTester groupTester(
            groupRows, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy groupMoves(groupRows, &QAbstractItemModel::rowsMoved);
        QSignalSpy groupResets(groupRows, &QAbstractItemModel::modelReset);

        // Message 60 for group 3, with a newer created_at than the fixtures' default.
        QVERIFY(f.deliver(
            {frame("new_group_message",
                   {{"message", messageJson(60, 3, "news", mine, "2026-01-15T10:00:00")}})}));

        // The list view sees one group moved to the top, not a new list.
        QCOMPARE(groupMoves.count(), 1);
        QCOMPARE(groupResets.count(), 0);
        // After the move, row 0 is group 3, so its unread role must equal the expected count.
        QCOMPARE(groupRows->data(groupRows->index(0, 0), GroupListModel::UnreadRole).toInt(),
                 unread);

        QCOMPARE(groupIds(f.groups->groups()), (QList<qint64>{3, 1, 2}));
        const Group& top = f.groups->groups().first();
        // The list entry takes the message's created_at as lastAt and its content and sender name
        // as lastMessage, but leaves the preview's id empty.
        QCOMPARE(top.lastAt, std::optional<QString>("2026-01-15T10:00:00"));
        QVERIFY(top.lastMessage);
        QCOMPARE(top.lastMessage->content, std::optional<QString>("news"));
        QCOMPARE(top.lastMessage->senderName, std::optional<QString>(mine ? "Me" : "Ada"));
        QCOMPARE(top.lastMessage->id, std::nullopt);
        QCOMPARE(f.groups->getUnreadCount(3), unread);
        QCOMPARE(f.groups->totalGroupUnread(), unread);
        QVERIFY(listChanged.count() >= 1);
        QCOMPARE(resets.count(), 0);
        QCOMPARE(inserts.count(), inserted ? 1 : 0);
        if (inserted) {
            // New messages go to the front: 60 before the older 50.
            QCOMPARE(messageIds(f.groups->messages()), (QList<qint64>{60, 50}));
            // The same message again is not listed twice.
            QVERIFY(
                f.deliver({frame("new_group_message", {{"message", messageJson(60, 3, "x")}})}));
            QCOMPARE(f.groups->messages().size(), 2);
        }
    }

    void openingAGroup() {
        Fixture f;
        f.listGroups({groupJson(1, "One"), groupJson(2, "Two")});
        // Two messages from someone else while group 2 is not open give it an unread count of 2.
        QVERIFY(f.deliver({frame("new_group_message", {{"message", messageJson(60, 2, "a")}}),
                           frame("new_group_message", {{"message", messageJson(61, 2, "b")}})}));
        QCOMPARE(f.groups->getUnreadCount(2), 2);
        // A message queued in an earlier run comes back into its group.
        OutboxItem queued;
        queued.tempId = "queued-1";
        queued.content = "still unsent";
        queued.groupId = 2;
        queued.createdAt = "2026-01-15T09:59:30";
        // Queued for group 2 before opening it. It has no server id yet, so it is listed with id
        // 0.
        f.outbox.add(queued);

        // A 200 ms delay keeps both requests pending while the state right after openGroupChat is
        // checked.
        f.scriptGroup(2, {messageJson(60, 2, "a"), messageJson(61, 2, "b")},
                      groupJson(2, "Two", true, {member(9, "Ada", true), member(kMe, "Me", true)}),
                      200);
        QSignalSpy changed(f.groups.get(), &GroupProvider::changed);
        auto opening = f.groups->openGroupChat(2);
        // The count goes at once, before the page is in.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(f.groups->getUnreadCount(2), 0);
        QCOMPARE(f.groups->totalGroupUnread(), 0);
        QCOMPARE(f.groups->activeGroupId(), std::optional<qint64>(2));
        QVERIFY(f.groups->isLoadingMessages());
        QVERIFY(f.groups->messages().isEmpty());

        QVERIFY(test::waitFor(opening));
        QVERIFY(!f.groups->isLoadingMessages());
        // The queued message leads with id 0 and status pending, followed by the page newest
        // first.
        QCOMPARE(messageIds(f.groups->messages()), (QList<qint64>{0, 61, 60}));
        QCOMPARE(f.groups->messages().first().tempId(), std::optional<QString>("queued-1"));
        QCOMPARE(f.groups->messages().first().status(), QString("pending"));
        QVERIFY(f.groups->activeGroup());
        QCOMPARE(f.groups->activeGroup()->name, QString("Two"));
        // The members in the details feed presence, so member 9 is reported online.
        QCOMPARE(f.presence.statusOf(9), PresenceStatus::online);
        // Groups have no read marks at all.
        QCOMPARE(f.sent("opened_conversation").size(), 0);
    }

    void openingFailsAsAWhole_data() {
        QTest::addColumn<bool>("historyFails");
        QTest::newRow("history fails") << true;
        QTest::newRow("details fail") << false;
    }
    void openingFailsAsAWhole() {
        QFETCH(bool, historyFails);
        Fixture f;
        f.open(1, {messageJson(10, 1, "one")});
        f.scriptGroup(2, {messageJson(20, 2, "two")}, groupJson(2, "Two"));
        // Overrides one of the two routes just scripted with a 500; the other route still answers
        // 200.
        f.answer("GET",
                 historyFails ? QStringLiteral("/chat/groups/2/messages/")
                              : QStringLiteral("/chat/groups/2/info/"),
                 HttpReply::json(500, {{"detail", "boom"}}));
        test::LogCapture log;
        // openGroupChat still finishes; the failure is logged, not raised.
        QVERIFY(test::waitFor(f.groups->openGroupChat(2)));
        QVERIFY(f.groups->messages().isEmpty());
        // Group 2 stays selected even though nothing was loaded for it.
        QCOMPARE(f.groups->activeGroupId(), std::optional<qint64>(2));
        // Nothing of the request that did succeed was taken.
        QCOMPARE(f.groups->activeGroup()->name, QString("G1"));
        QVERIFY(!f.groups->isLoadingMessages());
        QVERIFY(log.contains("Load group chat error: "));
    }

    void typingUsers() {
        Fixture f;
        const auto typing = [](qint64 sender, const QString& name, bool on) {
            return frame(
                "group_typing",
                {{"group_id", 4}, {"sender_id", sender}, {"sender_name", name}, {"is_typing", on}});
        };
        // The signed-in user's own typing frame is ignored; Ann and Bob are listed in the order
        // they arrived.
        QVERIFY(
            f.deliver({typing(21, "Ann", true), typing(22, "Bob", true), typing(kMe, "Me", true)}));
        QCOMPARE(f.groups->getTypingUsers(4), (QStringList{"Ann", "Bob"}));
        // A group with no typing frames gives an empty list.
        QCOMPARE(f.groups->getTypingUsers(5), QStringList());
        QVERIFY(f.deliver({typing(22, "Bob", false)}));
        QCOMPARE(f.groups->getTypingUsers(4), QStringList{"Ann"});
        // Ann types again 3 seconds in. She is still listed 4 seconds after that and gone 1 second
        // later: 5 seconds after her latest frame and 8 seconds after her first.
        f.clock.advance(3s);
        QVERIFY(f.deliver({typing(21, "Ann", true)}));
        f.clock.advance(4s);
        QCOMPARE(f.groups->getTypingUsers(4), QStringList{"Ann"});
        // The spy is created only now, so the single changed signal it counts is the one the
        // expiry emits on the clock advance, with no frame involved.
        QSignalSpy changed(f.groups.get(), &GroupProvider::changed);
        f.clock.advance(1s);
        QCOMPARE(f.groups->getTypingUsers(4), QStringList());
        QCOMPARE(changed.count(), 1);
    }

    void memberRemoved_data() {
        QTest::addColumn<qint64>("removed");
        QTest::newRow("the signed-in user") << kMe;
        QTest::newRow("another member") << qint64(9);
    }
    void memberRemoved() {
        QFETCH(qint64, removed);
        Fixture f;
        f.listGroups({groupJson(1, "One"), groupJson(2, "Two")});
        f.open(2, {messageJson(20, 2, "two")});
        // The details now answer with a new name, so any refetch after the removal shows up as
        // that name.
        f.answer("GET", "/chat/groups/2/info/", HttpReply::json(200, groupJson(2, "Renamed")));
        QVERIFY(
            f.deliver({frame("group_member_removed", {{"group_id", 2}, {"user_id", removed}})}));
        // Removing the signed-in user drops the group from the list, closes it and asks for no
        // details: the one info request is the one made by open.
        if (removed == kMe) {
            QCOMPARE(groupIds(f.groups->groups()), QList<qint64>{1});
            QCOMPARE(f.groups->activeGroupId(), std::nullopt);
            QVERIFY(f.groups->messages().isEmpty());
            QCOMPARE(f.requests("GET", "/chat/groups/2/info/"), 1);
        } else {
            // Removing another member refetches the details, seen as the new name, while the list
            // and the loaded message stay.
            QTRY_COMPARE(f.groups->activeGroup()->name, QString("Renamed"));
            QCOMPARE(groupIds(f.groups->groups()), (QList<qint64>{1, 2}));
            QCOMPARE(f.groups->messages().size(), 1);
        }
    }

    void settingsUpdated_data() {
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("onlyAdmin");
        // Each row sends only some fields; a field missing from the frame keeps its old value,
        // name Two or admin-only true.
        QTest::newRow("only the name") << QJsonObject{{"name", "New"}} << "New" << true;
        QTest::newRow("only the permission")
            << QJsonObject{{"only_admin_can_send", false}} << "Two" << false;
        QTest::newRow("both") << QJsonObject{{"name", "New"}, {"only_admin_can_send", false}}
                              << "New" << false;
    }
    void settingsUpdated() {
        QFETCH(QJsonObject, fields);
        QFETCH(QString, name);
        QFETCH(bool, onlyAdmin);
        Fixture f;
        f.listGroups({groupJson(1, "One"), groupJson(2, "Two", true)});
        f.scriptGroup(2, {}, groupJson(2, "Two", true));
        QVERIFY(test::waitFor(f.groups->openGroupChat(2)));
        fields.insert("group_id", 2);
        QVERIFY(f.deliver({frame("group_settings_updated", fields)}));
        // Index 1 is group 2, both in the list and as the active group; group 1 at index 0 is
        // untouched.
        const Group& listed = f.groups->groups().at(1);
        QCOMPARE(listed.name, name);
        QCOMPARE(listed.onlyAdminCanSend, onlyAdmin);
        QCOMPARE(f.groups->activeGroup()->name, name);
        QCOMPARE(f.groups->activeGroup()->onlyAdminCanSend, onlyAdmin);
        QCOMPARE(f.groups->groups().at(0).name, QString("One"));
    }

    void groupAddedTwiceIsListedTwice() {
        Fixture f;
        f.listGroups({groupJson(1, "One")});
        QSignalSpy listChanged(f.groups.get(), &GroupProvider::groupsChanged);
        const QString added = frame("group_added", {{"group", groupJson(5, "Five")}});
        // Added groups are not deduplicated: each group_added frame puts the group at the front
        // and emits groupsChanged, so 5 ends up twice ahead of 1.
        QVERIFY(f.deliver({added, added}));
        QCOMPARE(groupIds(f.groups->groups()), (QList<qint64>{5, 5, 1}));
        QCOMPARE(listChanged.count(), 2);
    }

    void confirmationReplacesTheOptimisticMessage() {
        Fixture f;
        f.listGroups({groupJson(1, "One"), groupJson(3, "Three")});
        f.open(3, {messageJson(50, 3, "older")});
        // A copy of group 3's list entry, compared again after sending and after the confirmation.
        const Group before = f.groups->groups().at(1);

        // 50 is the message replied to. It goes into the outbox entry and into the socket payload
        // as reply_to_id, while the optimistic bubble's replyTo stays empty.
        const QString tempId = f.groups->sendTextMessage("hello", 50);
        QVERIFY(!tempId.isEmpty());
        const ChatMessage optimistic = f.groups->messages().first();
        QCOMPARE(optimistic.tempId(), std::optional<QString>(tempId));
        QCOMPARE(optimistic.status(), QString("pending"));
        QCOMPARE(optimistic.replyTo(), std::nullopt);
        QVERIFY(f.outbox.get(tempId));
        QCOMPARE(f.outbox.get(tempId)->replyToId, std::optional<qint64>(50));
        QTRY_COMPARE(f.sent("send_group_message").size(), 1);
        // Compares the exact JSON text, so key order and the absence of extra keys are checked as
        // well.
        QCOMPARE(f.wsServer.received().filter("send_group_message").first(),
                 QString(R"({"action":"send_group_message","group_id":3,"content":"hello",)"
                         R"("temp_id":"%1","reply_to_id":50})")
                     .arg(tempId));
        // Sending does not touch the list entry.
        QCOMPARE(f.groups->groups().at(1), before);

        auto* model = f.groups->messagesModel();
        QSignalSpy changes(model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserts(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        QSignalSpy confirmed(f.groups.get(), &GroupProvider::messageConfirmed);
        // 5 seconds in, well before the 20-second confirm timer would fire.
        f.clock.advance(5s);
        QVERIFY(f.deliver({f.confirmation(tempId, 70, 3)}));

        // The bubble is replaced in place by id 70: one dataChanged, no insert or reset, and it
        // keeps the client time of the optimistic message.
        QCOMPARE(messageIds(f.groups->messages()), (QList<qint64>{70, 50}));
        const ChatMessage& stored = f.groups->messages().first();
        QCOMPARE(stored.status(), QString("sent"));
        QCOMPARE(stored.clientCreatedAt(), optimistic.clientCreatedAt());
        QCOMPARE(changes.count(), 1);
        QCOMPARE(inserts.count(), 0);
        QCOMPARE(resets.count(), 0);
        // The confirmation removes the outbox entry and reports the temp id through
        // messageConfirmed.
        QVERIFY(!f.outbox.get(tempId));
        QCOMPARE(confirmed.count(), 1);
        QCOMPARE(confirmed.first().at(0).toString(), tempId);
        QCOMPARE(f.groups->groups().at(1), before);
        // The confirm timer went with the confirmation.
        f.clock.advance(30s);
        // 30 more seconds pass the 20-second mark, and the status stays sent.
        QCOMPARE(f.groups->messages().first().status(), QString("sent"));
    }

    void confirmationOfAnotherGroup() {
        Fixture f;
        f.open(3, {messageJson(50, 3, "older")});
        QSignalSpy confirmed(f.groups.get(), &GroupProvider::messageConfirmed);
        // A confirmation for group 4 while group 3 is open adds nothing to the list, yet
        // messageConfirmed still fires for its temp id.
        QVERIFY(f.deliver({f.confirmation("quick_1", 80, 4)}));
        QCOMPARE(messageIds(f.groups->messages()), QList<qint64>{50});
        QCOMPARE(confirmed.count(), 1);
        // Without a temp id, a message of the open group is added once.
        const QString untagged =
            frame("group_message_sent", {{"message", messageJson(81, 3, "x", true)}});
        // The same untagged frame twice leaves one copy of 81, and neither copy emits
        // messageConfirmed.
        QVERIFY(f.deliver({untagged, untagged}));
        QCOMPARE(messageIds(f.groups->messages()), (QList<qint64>{81, 50}));
        QCOMPARE(confirmed.count(), 1);
    }

    void offlineSendStaysPendingUntilTheLinkIsBack() {
        Fixture f(false);
        f.open(3);
        // Whitespace-only text is refused with an empty temp id. Other text is kept as given,
        // surrounding spaces included.
        QVERIFY(f.groups->sendTextMessage("   ").isEmpty());
        const QString tempId = f.groups->sendTextMessage(" offline ");
        QCOMPARE(f.groups->messages().first().content(), QString(" offline "));
        // While offline the confirm timer does not run: 25 seconds later the message is still
        // pending.
        f.clock.advance(25s);
        QCOMPARE(f.groups->messages().first().status(), QString("pending"));

        f.goOnline();
        // Connecting flushes the outbox, sending the same temp id and content.
        QTRY_COMPARE(f.sent("send_group_message").size(), 1);
        QCOMPARE(f.sent("send_group_message").first().value("temp_id").toString(), tempId);
        QCOMPARE(f.sent("send_group_message").first().value("content").toString(),
                 QString(" offline "));
        // The reconnect refresh keeps the queued message.
        QTRY_COMPARE(f.requests("GET", "/chat/groups/3/messages/"), 2);
        QTest::qWait(50);
        QCOMPARE(f.groups->messages().size(), 1);
        // The flush started the confirm timer.
        f.clock.advance(20s);
        // Exactly 20 seconds after the flush, the unanswered message fails.
        QCOMPARE(f.groups->messages().first().status(), QString("failed"));
    }

    void linkDropCancelsTheConfirmTimers() {
        Fixture f;
        f.open(3);
        f.groups->sendTextMessage("hello");
        // The server closes the link after the send. With the link down, 25 seconds pass on the
        // provider's clock without the message failing.
        f.wsServer.closeClients(QWebSocketProtocol::CloseCodeGoingAway);
        QTRY_VERIFY(!f.ws.isConnected());
        f.clock.advance(25s);
        QCOMPARE(f.groups->messages().first().status(), QString("pending"));
    }

    void unansweredSendFailsAndRetryResendsIt() {
        Fixture f;
        f.open(3);
        const QString tempId = f.groups->sendTextMessage("hello");
        auto* model = f.groups->messagesModel();
        QSignalSpy changes(model, &QAbstractItemModel::dataChanged);
        // At 19 seconds the message is still pending; at 20 it fails, with a single dataChanged
        // for its row.
        f.clock.advance(19s);
        QCOMPARE(f.groups->messages().first().status(), QString("pending"));
        f.clock.advance(1s);
        QCOMPARE(f.groups->messages().first().status(), QString("failed"));
        QCOMPARE(changes.count(), 1);

        // Retry sets pending at once, resends with the same temp id and starts a new 20-second
        // timer.
        f.groups->retryMessage(tempId);
        QCOMPARE(f.groups->messages().first().status(), QString("pending"));
        QTRY_COMPARE(f.sent("send_group_message").size(), 2);
        QCOMPARE(f.sent("send_group_message").at(1).value("temp_id").toString(), tempId);
        f.clock.advance(20s);
        QCOMPARE(f.groups->messages().first().status(), QString("failed"));
        // A retry of something that is not queued sends nothing.
        f.groups->retryMessage("unknown");
        // A fixed wait for a send that must not happen.
        QTest::qWait(50);
        QCOMPARE(f.sent("send_group_message").size(), 2);
    }

    void leaveGroup_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("left") << 200;
        QTest::newRow("refused") << 403;
    }
    void leaveGroup() {
        QFETCH(int, status);
        Fixture f;
        f.listGroups({groupJson(1, "One"), groupJson(2, "Two")});
        f.open(2, {messageJson(20, 2, "two")});
        // Both rows use the same body; only the status decides the outcome.
        f.answer("POST", "/chat/groups/2/leave/", HttpReply::json(status, {{"detail", "no"}}));
        auto leaving = f.groups->leaveGroup();
        QVERIFY(test::waitFor(leaving));
        // On 200, group 2 is gone, nothing is active and the messages are cleared. On 403, the
        // future fails with an ApiError carrying the status, and list, selection and messages stay
        // as they were.
        if (status == 200) {
            QVERIFY(!test::failureOf<ApiError>(leaving));
            QCOMPARE(groupIds(f.groups->groups()), QList<qint64>{1});
            QCOMPARE(f.groups->activeGroupId(), std::nullopt);
            QVERIFY(f.groups->messages().isEmpty());
        } else {
            const auto error = test::failureOf<ApiError>(leaving);
            QVERIFY(error);
            QCOMPARE(error->status(), std::optional<int>(403));
            QCOMPARE(groupIds(f.groups->groups()), (QList<qint64>{1, 2}));
            QCOMPARE(f.groups->activeGroupId(), std::optional<qint64>(2));
            QCOMPARE(messageIds(f.groups->messages()), QList<qint64>{20});
        }
    }

    void addMemberReloadsDetailsOrFails() {
        Fixture f;
        f.open(2);
        // A successful add is followed by a details reload, whose member 12 also reaches presence
        // as online.
        f.answer("POST", "/chat/groups/2/add-member/", HttpReply::json(200, {}));
        f.answer("GET", "/chat/groups/2/info/",
                 HttpReply::json(200, groupJson(2, "G2", false, {member(12, "Neo", true)})));
        QVERIFY(test::waitFor(f.groups->addMember(12)));
        QCOMPARE(f.groups->activeGroup()->members.size(), 1);
        QCOMPARE(f.presence.statusOf(12), PresenceStatus::online);

        // A refused removal fails with an ApiError and reloads nothing. The info count stays at 2:
        // one request from open, one from the add.
        f.answer("POST", "/chat/groups/2/remove-member/", HttpReply::json(403, {{"detail", "no"}}));
        auto removing = f.groups->removeMember(12);
        QVERIFY(test::waitFor(removing));
        QVERIFY(test::failureOf<ApiError>(removing));
        QCOMPARE(f.requests("GET", "/chat/groups/2/info/"), 2);
    }

    void aLatePageOfAnotherGroupIsDropped() {
        Fixture f;
        // Group 1 answers after 150 ms and group 2 after 500 ms, so group 1's answer arrives while
        // group 2 is the one being opened.
        f.scriptGroup(1, {messageJson(10, 1, "one")}, groupJson(1, "One"), 150);
        f.scriptGroup(2, {messageJson(20, 2, "two")}, groupJson(2, "Two"), 500);
        auto first = f.groups->openGroupChat(1);
        auto second = f.groups->openGroupChat(2);
        QVERIFY(test::waitFor(first));
        // Group 1's answer is in, but group 2's load still owns the list.
        QVERIFY(f.groups->isLoadingMessages());
        QVERIFY(f.groups->messages().isEmpty());
        // Group 1's details were not applied either.
        QCOMPARE(f.groups->activeGroup(), std::nullopt);
        QVERIFY(test::waitFor(second));
        QVERIFY(!f.groups->isLoadingMessages());
        QCOMPARE(messageIds(f.groups->messages()), QList<qint64>{20});
        QCOMPARE(f.groups->activeGroup()->name, QString("Two"));

        // The same group opened again: the first of the two answers is dropped.
        f.scriptGroup(2, {messageJson(21, 2, "late")}, groupJson(2, "Two"), 300);
        auto again = f.groups->openGroupChat(2);
        // Waits until both requests of this opening have reached the server before re-scripting,
        // so they are served the 300 ms replies with message 21.
        QTRY_COMPARE(f.requests("GET", "/chat/groups/2/messages/"), 2);
        QTRY_COMPARE(f.requests("GET", "/chat/groups/2/info/"), 2);
        f.scriptGroup(2, {messageJson(22, 2, "fresh")}, groupJson(2, "Two"), 0);
        // This opening is answered at once. The slower answer to the previous opening arrives
        // later and is dropped, so 22 and not 21 is listed.
        auto latest = f.groups->openGroupChat(2);
        QVERIFY(test::waitFor(latest));
        QVERIFY(test::waitFor(again));
        QCOMPARE(messageIds(f.groups->messages()), QList<qint64>{22});
    }

    void uploadResultLandsInItsOwnGroup_data() {
        QTest::addColumn<bool>("switchGroup");
        QTest::newRow("group still open") << false;
        QTest::newRow("another group opened meanwhile") << true;
    }
    void uploadResultLandsInItsOwnGroup() {
        QFETCH(bool, switchGroup);
        Fixture f;
        // A real file with a .png name, for which the bubble is expected to show the media type
        // image.
        QTemporaryFile file(f.backend.dir.filePath("photoXXXXXX.png"));
        QVERIFY(file.open());
        file.write("png");
        file.close();
        f.listGroups({groupJson(1, "One"), groupJson(2, "Two")});
        f.open(2, {messageJson(20, 2, "two")});
        QJsonObject stored = messageJson(90, 2, "", true, "2026-01-15T10:00:00");
        stored.insert("media_type", "image");
        HttpReply uploaded = HttpReply::json(200, stored);
        // The upload answers after 200 ms, leaving time to open group 1 in the meantime.
        uploaded.delayMs = 200;
        f.answer("POST", "/chat/groups/2/send-media/", uploaded);

        auto sending = f.groups->sendMediaMessage(file.fileName());
        const ChatMessage optimistic = f.groups->messages().first();
        // A media bubble gets a temp_media_ id and status sending, unlike the pending status of
        // text.
        QVERIFY(optimistic.tempId()->startsWith("temp_media_"));
        QCOMPARE(optimistic.status(), QString("sending"));
        QCOMPARE(optimistic.mediaType(), std::optional<QString>("image"));
        if (switchGroup)
            f.open(1, {messageJson(10, 1, "one")});
        QVERIFY(test::waitFor(sending));

        // In both rows group 2 moves to the top with the upload's time as lastAt. Stored message
        // 90 joins only group 2's list, so with group 1 open only 10 is shown.
        QCOMPARE(groupIds(f.groups->groups()), (QList<qint64>{2, 1}));
        QCOMPARE(f.groups->groups().first().lastAt, std::optional<QString>("2026-01-15T10:00:00"));
        QCOMPARE(messageIds(f.groups->messages()),
                 switchGroup ? QList<qint64>{10} : (QList<qint64>{90, 20}));
    }

    void failedUploadRemovesItsBubble() {
        Fixture f;
        f.open(2, {messageJson(20, 2, "two")});
        f.answer("POST", "/chat/groups/2/send-media/", HttpReply::json(500, {{"detail", "x"}}));
        test::LogCapture log;
        // The file does not exist and the server answers 500. The bubble is removed again and the
        // error is logged, yet the future completes.
        QVERIFY(test::waitFor(f.groups->sendMediaMessage(f.backend.dir.filePath("missing.bin"))));
        QCOMPARE(messageIds(f.groups->messages()), QList<qint64>{20});
        QVERIFY(log.contains("Send group media error: "));
    }

    void anotherUserClearsTheState() {
        Fixture f;
        f.listGroups({groupJson(1, "One")});
        f.open(1, {messageJson(10, 1, "one")});
        f.groups->setDraft(1, "draft");
        // Unread for group 4, a typing user, a draft and an unconfirmed send with its confirm
        // timer give the user switch something to clear.
        QVERIFY(f.deliver(
            {frame("new_group_message", {{"message", messageJson(30, 4, "x")}}),
             frame("group_typing", {{"group_id", 4}, {"sender_id", 9}, {"is_typing", true}})}));
        f.groups->sendTextMessage("unconfirmed");

        // The same user signing in again keeps everything.
        f.groups->setCurrentUserId(kMe);
        // Still two messages: the loaded one and the unconfirmed send.
        QCOMPARE(f.groups->messages().size(), 2);

        // A group-list answer of the previous user that is still on its way.
        HttpReply slow = HttpReply::json(200, {{"groups", QJsonArray{groupJson(1, "One")}}});
        slow.delayMs = 200;
        f.answer("GET", "/chat/groups/", slow);
        // Started under the old user, with its answer delayed 200 ms.
        auto lateList = f.groups->loadGroups();
        // A different id clears the list, the selection, messages, drafts, typing and unread, and
        // loading. It also cancels each timer on the provider's clock.
        f.groups->setCurrentUserId(8);
        QCOMPARE(f.groups->currentUserId(), qint64(8));
        QVERIFY(f.groups->groups().isEmpty());
        QCOMPARE(f.groups->activeGroupId(), std::nullopt);
        QCOMPARE(f.groups->activeGroup(), std::nullopt);
        QVERIFY(f.groups->messages().isEmpty());
        QCOMPARE(f.groups->getDraft(1), QString());
        QCOMPARE(f.groups->getTypingUsers(4), QStringList());
        QCOMPARE(f.groups->totalGroupUnread(), 0);
        QVERIFY(!f.groups->isLoadingGroups());
        QCOMPARE(f.clock.pendingTimers(), 0);
        // The old user's list arrives after the switch and is not applied.
        QVERIFY(test::waitFor(lateList));
        QVERIFY(f.groups->groups().isEmpty());

        // clearSession sets the user id back to 0.
        f.groups->clearSession();
        QCOMPARE(f.groups->currentUserId(), qint64(0));
    }

    void framesMissingARequiredFieldChangeNothing_data() {
        // Each row drops or mistypes a field its frame needs. The socket logs a parse error and
        // the provider changes nothing, not even unread.
        QTest::addColumn<QString>("bad");
        QJsonObject noGroup = messageJson(60, 3, "news");
        noGroup.remove("group_id");
        QTest::newRow("new_group_message without group_id")
            << frame("new_group_message", {{"message", noGroup}});
        QTest::newRow("new_group_message without message") << frame("new_group_message", {});
        QTest::newRow("group_message_sent without message")
            << frame("group_message_sent", {{"temp_id", "t"}});
        QTest::newRow("group_typing without is_typing")
            << frame("group_typing", {{"group_id", 3}, {"sender_id", 9}});
        QTest::newRow("group_message_edited without content")
            << frame("group_message_edited", {{"message_id", 50}});
        QTest::newRow("group_member_removed without user_id")
            << frame("group_member_removed", {{"group_id", 3}});
        QTest::newRow("group_settings_updated with a numeric name")
            << frame("group_settings_updated", {{"group_id", 3}, {"name", 5}});
        QTest::newRow("group_added without group") << frame("group_added", {});
    }
    void framesMissingARequiredFieldChangeNothing() {
        QFETCH(QString, bad);
        Fixture f;
        f.listGroups({groupJson(1, "One"), groupJson(3, "Three")});
        f.open(3, {messageJson(50, 3, "older")});
        const QList<Group> groupsBefore = f.groups->groups();
        const QList<ChatMessage> messagesBefore = f.groups->messages();
        // The spies and the log capture start after the setup, so only the bad frame's effects are
        // counted.
        QSignalSpy changed(f.groups.get(), &GroupProvider::changed);
        test::LogCapture log;
        QVERIFY(f.deliver({bad}));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(f.groups->groups(), groupsBefore);
        QCOMPARE(f.groups->messages(), messagesBefore);
        QCOMPARE(f.groups->totalGroupUnread(), 0);
        QVERIFY(log.contains("WS parse error: "));
    }

    void eventsOnLoadedMessages_data() {
        // A reaction accepts the message id as a number or as text, a deletion only as a number,
        // and an edit of a message that is not loaded changes nothing.
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("applies");
        QTest::newRow("reaction, integer id")
            << frame("group_message_reaction",
                     {{"message_id", 50}, {"reactions", QJsonObject{{"👍", QJsonArray{9}}}}})
            << true;
        QTest::newRow("reaction, id as text")
            << frame("group_message_reaction",
                     {{"message_id", "50"}, {"reactions", QJsonObject{{"👍", QJsonArray{9}}}}})
            << true;
        QTest::newRow("deleted") << frame("group_message_deleted", {{"message_id", 50}}) << true;
        QTest::newRow("deleted, id as text")
            << frame("group_message_deleted", {{"message_id", "50"}}) << false;
        QTest::newRow("edited") << frame("group_message_edited",
                                         {{"message_id", 50}, {"content", "new"}})
                                << true;
        QTest::newRow("edited, not loaded")
            << frame("group_message_edited", {{"message_id", 51}, {"content", "new"}}) << false;
    }
    void eventsOnLoadedMessages() {
        QFETCH(QString, event);
        QFETCH(bool, applies);
        Fixture f;
        f.open(3, {messageJson(50, 3, "older")});
        auto* model = f.groups->messagesModel();
        QSignalSpy changes(model, &QAbstractItemModel::dataChanged);
        QSignalSpy changed(f.groups.get(), &GroupProvider::changed);
        QVERIFY(f.deliver({event}));
        // An applied event emits one dataChanged for the row and one changed from the provider; an
        // ignored one emits neither.
        QCOMPARE(changes.count(), applies ? 1 : 0);
        QCOMPARE(changed.count(), applies ? 1 : 0);
        const ChatMessage& m = f.groups->messages().first();
        if (!applies) {
            QCOMPARE(m.content(), QString("older"));
        } else if (event.contains("reaction")) {
            QCOMPARE(m.reactions().usersOf("👍"), QList<qint64>{9});
        } else if (event.contains("deleted")) {
            // Deleting for everyone also clears the content.
            QVERIFY(m.deletedForEveryone());
            QCOMPARE(m.content(), QString());
        } else {
            QCOMPARE(m.content(), QString("new"));
            QVERIFY(m.isEdited());
        }
    }

    void reactionToggleIsShownAtOnce() {
        Fixture f;
        f.open(3, {messageJson(50, 3, "older")});
        // Each toggle updates the list before any reply: the first adds the signed-in user, the
        // second removes the reaction entirely. Both toggles are still sent over the socket.
        f.groups->toggleReaction(50, "🎉");
        QCOMPARE(f.groups->messages().first().reactions().usersOf("🎉"), QList<qint64>{kMe});
        f.groups->toggleReaction(50, "🎉");
        QVERIFY(f.groups->messages().first().reactions().isEmpty());
        QTRY_COMPARE(f.sent("react_group_message").size(), 2);
        QCOMPARE(f.sent("react_group_message").first().value("message_id").toInt(), 50);
    }
};

// Provides a core event loop with no GUI, which the sockets, timers and futures in these tests run
// on.
QTEST_GUILESS_MAIN(TestGroupProvider)
#include "tst_group_provider.moc"
