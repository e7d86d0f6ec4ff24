/*
 * Drives group chat through a fresh ServiceFixture per test, in which ann, bob, carl and dora are
 * colleagues in one workspace. Groups are created over REST by createGroup. Tests then open
 * sockets for the users whose live events they expect and check both the socket frames and later
 * REST reads. Non-members get 404 from group routes and errors on the socket, while non-admins get
 * 403 from member and settings routes. Accepted changes are pushed to the affected members.
 */
#include "service_fixture.h"

#include <QTest>

// Groups over REST and the socket: membership decides visibility, admins manage members and
// settings, and every change reaches the members live.
class TestServiceGroups : public QObject {
    Q_OBJECT

    std::unique_ptr<ServiceFixture> f;
    TestUser ann, bob, carl, dora;

    // Posts a create request with a fixed description and returns the group JSON, or an empty
    // object when the status is not 201, so callers can test isEmpty or read an id of 0.
    QJsonObject createGroup(const TestUser& by, const QString& name, const QList<qint64>& members,
                            bool adminOnly = false) {
        QJsonArray ids;
        for (qint64 id : members)
            ids.append(id);
        const auto r = f->post("/api/v1/chat/groups/create/",
                               {{"name", name},
                                {"description", "d"},
                                {"only_admin_can_send", adminOnly},
                                {"member_ids", ids}},
                               by.access);
        return r.status == 201 ? r.json() : QJsonObject{};
    }

    // tail carries the trailing slash and any query; for example, groupPath(5, "info/") gives
    // /api/v1/chat/groups/5/info/.
    QString groupPath(qint64 id, const char* tail) {
        return QStringLiteral("/api/v1/chat/groups/%1/%2").arg(id).arg(tail);
    }

private slots:
    void init() {
        f = std::make_unique<ServiceFixture>();
        QVERIFY(f->ok());
        ann = f->signUp("acme", "ann@acme.test");
        bob = f->addColleague(ann, "bob@acme.test", "Bob");
        carl = f->addColleague(ann, "carl@acme.test", "Carl");
        dora = f->addColleague(ann, "dora@acme.test", "Dora");
        QVERIFY(ann.id && bob.id && carl.id && dora.id);
    }
    void cleanup() { f.reset(); }

    void createdGroupReachesItsMembers() {
        auto b = f->socketFor(bob);
        auto d = f->socketFor(dora);
        const auto g = createGroup(ann, "Launch", {bob.id, carl.id});
        QVERIFY(!g.isEmpty());
        // member_count counts the creator along with the two listed members: 3.
        QCOMPARE(g.value("member_count").toInt(), 3);
        QCOMPARE(g.value("is_admin").toBool(), true);
        QCOMPARE(g.value("members").toArray().size(), 3);
        const auto added = b->waitFor("group_added").value("group").toObject();
        QCOMPARE(added.value("id").toInteger(), g.value("id").toInteger());
        // bob's copy of the group marks him as not an admin; only the creator is admin.
        QCOMPARE(added.value("is_admin").toBool(), false);
        // dora was not listed, so no group_added may reach her within 100 ms.
        QVERIFY(!d->receivedWithin("group_added", 100));

        const auto list =
            f->get("/api/v1/chat/groups/", bob.access).json().value("groups").toArray();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0].toObject().value("member_count").toInt(), 3);
        QCOMPARE(list[0].toObject().value("is_admin").toBool(), false);
        QCOMPARE(
            f->get("/api/v1/chat/groups/", dora.access).json().value("groups").toArray().size(), 0);
    }

    void onlyMembersSeeAGroup() {
        const qint64 id = createGroup(ann, "Inner", {bob.id}).value("id").toInteger();
        // For dora, a non-member, each read route answers 404 rather than 403.
        for (const char* tail : {"info/", "messages/", "media/?type=image"})
            QCOMPARE(f->get(groupPath(id, tail), dora.access).status, 404);
        QCOMPARE(f->get(groupPath(id, "info/"), bob.access).status, 200);
        auto d = f->socketFor(dora);
        d->send({{"action", "send_group_message"},
                 {"group_id", id},
                 {"content", "let me in"},
                 {"temp_id", "x"}});
        // The socket answers a non-member's send with an error frame, and the empty history below
        // shows nothing was stored.
        QVERIFY(!d->waitFor("error").isEmpty());
        QCOMPARE(f->get(groupPath(id, "messages/"), ann.access)
                     .json()
                     .value("messages")
                     .toArray()
                     .size(),
                 0);
    }

    void groupMessageIsConfirmedAndFannedOut() {
        const qint64 id = createGroup(ann, "Chat", {bob.id, carl.id}).value("id").toInteger();
        auto a = f->socketFor(ann);
        auto b = f->socketFor(bob);
        auto d = f->socketFor(dora);
        a->send({{"action", "send_group_message"},
                 {"group_id", id},
                 {"content", "hi all"},
                 {"temp_id", "g-1"}});
        const auto sent = a->waitFor("group_message_sent");
        // The confirmation echoes temp_id so the sender's client can match it to its pending
        // message.
        QCOMPARE(sent.value("temp_id").toString(), QString("g-1"));
        const auto stored = sent.value("message").toObject();
        QCOMPARE(stored.value("group_id").toInteger(), id);
        QCOMPARE(stored.value("is_mine").toBool(), true);
        const auto got = b->waitFor("new_group_message").value("message").toObject();
        QCOMPARE(got.value("id").toInteger(), stored.value("id").toInteger());
        QCOMPARE(got.value("is_mine").toBool(), false);
        // dora is outside the group and must not receive the message.
        QVERIFY(!d->receivedWithin("new_group_message", 100));

        // A repeat of the same temp id is confirmed again without a second copy.
        a->send({{"action", "send_group_message"},
                 {"group_id", id},
                 {"content", "hi all"},
                 {"temp_id", "g-1"}});
        // Resending with temp id g-1 confirms the same stored id, and the history still holds one
        // message.
        QCOMPARE(a->waitFor("group_message_sent").value("message").toObject().value("id"),
                 stored.value("id"));
        QCOMPARE(f->get(groupPath(id, "messages/"), bob.access)
                     .json()
                     .value("messages")
                     .toArray()
                     .size(),
                 1);

        // Typing state is relayed to the other members with the sender and group ids.
        b->send({{"action", "group_typing"}, {"group_id", id}, {"is_typing", true}});
        const auto typing = a->waitFor("group_typing");
        QCOMPARE(typing.value("sender_id").toInteger(), bob.id);
        QCOMPARE(typing.value("group_id").toInteger(), id);
    }

    void onlyTheSenderEditsOrDeletesAndAnyMemberReacts() {
        const qint64 id = createGroup(ann, "Chat", {bob.id}).value("id").toInteger();
        auto a = f->socketFor(ann);
        auto b = f->socketFor(bob);
        a->send({{"action", "send_group_message"},
                 {"group_id", id},
                 {"content", "v1"},
                 {"temp_id", "e"}});
        const qint64 msg =
            a->waitFor("group_message_sent").value("message").toObject().value("id").toInteger();

        b->send(
            {{"action", "edit_group_message"}, {"message_id", msg}, {"content", "bob was here"}});
        b->send({{"action", "delete_group_message"}, {"message_id", msg}, {"mode", "everyone"}});
        // Error frames arrive asynchronously, so the test waits 150 ms and then expects one error
        // for bob's edit and one for his delete.
        QTest::qWait(150);
        QCOMPARE(b->frames("error").size(), 2);

        a->send({{"action", "edit_group_message"}, {"message_id", msg}, {"content", "v2"}});
        QCOMPARE(b->waitFor("group_message_edited").value("content").toString(), QString("v2"));
        b->send({{"action", "react_group_message"}, {"message_id", msg}, {"emoji", "🎉"}});
        const auto reaction = a->waitFor("group_message_reaction");
        // The reaction list pairs each emoji with the user who set it.
        QCOMPARE(reaction.value("reactions").toArray(),
                 (QJsonArray{QJsonObject{{"emoji", "🎉"}, {"user_id", bob.id}}}));
        a->send({{"action", "delete_group_message"}, {"message_id", msg}, {"mode", "everyone"}});
        QCOMPARE(b->waitFor("group_message_deleted").value("message_id").toInteger(), msg);
        const auto page =
            f->get(groupPath(id, "messages/"), bob.access).json().value("messages").toArray();
        // A message deleted for everyone stays in the history, flagged rather than removed.
        QCOMPARE(page[0].toObject().value("deleted_for_everyone").toBool(), true);
    }

    void adminsManageMembers() {
        const qint64 id = createGroup(ann, "Ops", {bob.id}).value("id").toInteger();
        auto b = f->socketFor(bob);
        auto c = f->socketFor(carl);
        // A member who is not an admin cannot change the list.
        QCOMPARE(f->post(groupPath(id, "add-member/"), {{"user_id", carl.id}}, bob.access).status,
                 403);
        QCOMPARE(f->post(groupPath(id, "remove-member/"), {{"user_id", ann.id}}, bob.access).status,
                 403);

        // As creator, ann is admin; carl gets group_added, and bob, already a member, gets
        // group_member_added.
        QCOMPARE(f->post(groupPath(id, "add-member/"), {{"user_id", carl.id}}, ann.access).status,
                 200);
        QCOMPARE(c->waitFor("group_added").value("group").toObject().value("id").toInteger(), id);
        const auto added = b->waitFor("group_member_added");
        QCOMPARE(added.value("group_id").toInteger(), id);
        QCOMPARE(added.value("user_id").toInteger(), carl.id);
        // Adding someone who is already a member answers 400.
        QCOMPARE(f->post(groupPath(id, "add-member/"), {{"user_id", carl.id}}, ann.access).status,
                 400);

        // After bob is removed, both bob and carl are told, and bob's next read of the group
        // answers 404.
        QCOMPARE(f->post(groupPath(id, "remove-member/"), {{"user_id", bob.id}}, ann.access).status,
                 200);
        const auto removed = b->waitFor("group_member_removed");
        QCOMPARE(removed.value("user_id").toInteger(), bob.id);
        QCOMPARE(c->waitFor("group_member_removed").value("user_id").toInteger(), bob.id);
        QCOMPARE(f->get(groupPath(id, "info/"), bob.access).status, 404);
        // A user_id that is not a number is refused.
        QCOMPARE(f->post(groupPath(id, "add-member/"), {{"user_id", "carl"}}, ann.access).status,
                 400);
    }

    void adminOnlyGroupsRefuseOtherSenders() {
        // The last argument, true, makes the group admin-only.
        const qint64 id = createGroup(ann, "News", {bob.id}, true).value("id").toInteger();
        auto b = f->socketFor(bob);
        b->send({{"action", "send_group_message"},
                 {"group_id", id},
                 {"content", "can I?"},
                 {"temp_id", "n"}});
        QVERIFY(!b->waitFor("error").isEmpty());
        // The upload route enforces the same rule: 403 for bob, 201 for ann, whose a.txt reaches
        // bob as a file message.
        QCOMPARE(f->upload(groupPath(id, "send-media/"), {{"media", "a.txt", "text"}}, bob.access)
                     .status,
                 403);
        QCOMPARE(f->upload(groupPath(id, "send-media/"), {{"media", "a.txt", "text"}}, ann.access)
                     .status,
                 201);
        QCOMPARE(b->waitFor("new_group_message")
                     .value("message")
                     .toObject()
                     .value("media_type")
                     .toString(),
                 QString("file"));
    }

    void settingsChangesAreAnnounced() {
        const qint64 id = createGroup(ann, "Old name", {bob.id}).value("id").toInteger();
        auto b = f->socketFor(bob);
        // Changing settings needs admin rights.
        QCOMPARE(f->post(groupPath(id, "update/"), {{"name", "Hacked"}}, bob.access).status, 403);
        QCOMPARE(f->post(groupPath(id, "update/"),
                         {{"name", "New name"}, {"only_admin_can_send", true}}, ann.access)
                     .status,
                 200);
        // bob's event carries the new name and the new flag.
        const auto e = b->waitFor("group_settings_updated");
        QCOMPARE(e.value("group_id").toInteger(), id);
        QCOMPARE(e.value("name").toString(), QString("New name"));
        QCOMPARE(e.value("only_admin_can_send").toBool(), true);
    }

    void leavingHandsAdminToTheNextMember() {
        const qint64 id = createGroup(ann, "Club", {bob.id, carl.id}).value("id").toInteger();
        auto b = f->socketFor(bob);
        // ann, the only admin, leaves; bob is told and ann's next read of the group answers 404.
        QCOMPARE(f->post(groupPath(id, "leave/"), {}, ann.access).status, 200);
        QCOMPARE(b->waitFor("group_member_removed").value("user_id").toInteger(), ann.id);
        QCOMPARE(f->get(groupPath(id, "info/"), ann.access).status, 404);
        const auto info = f->get(groupPath(id, "info/"), bob.access).json();
        QCOMPARE(info.value("member_count").toInt(), 2);
        // Two members remain, and bob, the first listed member, is now admin.
        QCOMPARE(info.value("is_admin").toBool(), true);
    }

    // Each body is wrong in one field; the request must be refused with a detail and must create
    // no group.
    void creationIsValidated_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no name") << QByteArray(R"({"member_ids":[]})");
        QTest::newRow("name not text") << QByteArray(R"({"name":7})");
        QTest::newRow("members not a list") << QByteArray(R"({"name":"x","member_ids":"1,2"})");
        QTest::newRow("flag not bool") << QByteArray(R"({"name":"x","only_admin_can_send":"yes"})");
        // The member id is none of ann's colleagues.
        QTest::newRow("stranger as member") << QByteArray(R"({"name":"x","member_ids":[999]})");
    }
    void creationIsValidated() {
        QFETCH(QByteArray, body);
        const auto r = f->send("POST", "/api/v1/chat/groups/create/", body, ann.access);
        QCOMPARE(r.status, 400);
        QVERIFY(!r.detail().isEmpty());
        QCOMPARE(f->get("/api/v1/chat/groups/", ann.access).json().value("groups").toArray().size(),
                 0);
    }
};

// Runs the tests with a core application object only, without a GUI.
QTEST_GUILESS_MAIN(TestServiceGroups)
#include "tst_service_groups.moc"
