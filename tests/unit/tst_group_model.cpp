/*
 * Unit tests for reading a group from JSON. They cover a full record with members and a last
 * message, the defaults of an empty object, and the fallback of the creator id to created_by. They
 * also cover a last_message given as text, fields of the wrong JSON type, and copyWith. Fixtures
 * are JSON text parsed by obj, which stops the run on text that does not parse.
 */
#include "core/json.h"
#include "models/group.h"

#include <QtTest>

using namespace selvarin;

namespace {
QJsonObject obj(const QString& text) {
    const auto parsed = json::parseObject(text.toUtf8());
    if (!parsed)
        qFatal("bad fixture");
    return *parsed;
}
} // namespace

class TestGroupModel : public QObject {
    Q_OBJECT
private slots:
    // Both created_by_id 1 and created_by 2 are present, and createdById is expected to take 1.
    void readsAGroupWithMembers() {
        const auto g = Group::fromJson(obj(R"({
            "id": 3, "name": "Ops", "description": "d", "only_admin_can_send": true,
            "created_by_id": 1, "created_by": 2, "icon_url": "/i.png", "is_admin": true,
            "member_count": 2, "last_at": "la", "created_at": "ca",
            "last_message": {"content": "x", "sender_name": "Bo"},
            "members": [{"user_id": 1, "name": "Ann", "email": "a@x", "is_admin": true},
                        {"user_id": 2, "is_online": true}]})"));
        QCOMPARE(g.id, 3);
        QCOMPARE(g.name, QString("Ops"));
        QVERIFY(g.onlyAdminCanSend && g.isAdmin);
        QCOMPARE(g.createdById, std::optional<qint64>(1));
        QCOMPARE(g.memberCount, 2);
        QCOMPARE(g.lastMessage->senderName, std::optional<QString>("Bo"));
        QCOMPARE(g.members.size(), 2);
        QCOMPARE(g.members[0].name, QString("Ann"));
        // Fields absent from a member get defaults: no name gives an empty string and no is_online
        // gives false.
        QVERIFY(g.members[0].isAdmin && !g.members[0].isOnline);
        QCOMPARE(g.members[1].userId, 2);
        QCOMPARE(g.members[1].name, QString());
        QVERIFY(g.members[1].isOnline);

        // An empty object is accepted with id 0, no members, no creator and no last message,
        // rather than refused like a field of the wrong type.
        const auto empty = Group::fromJson({});
        QCOMPARE(empty.id, 0);
        QVERIFY(empty.members.isEmpty() && !empty.createdById && !empty.lastMessage);
    }

    // created_by fills createdById when created_by_id is absent and also when it is null.
    void creatorFallsBackToCreatedBy() {
        QCOMPARE(Group::fromJson(obj(R"({"created_by": 7})")).createdById,
                 std::optional<qint64>(7));
        QCOMPARE(Group::fromJson(obj(R"({"created_by_id": null, "created_by": 7})")).createdById,
                 std::optional<qint64>(7));
    }

    // last_message may be plain text. Non-empty text becomes a message whose preview is that text.
    // Empty text, a number or a list leaves no last message and does not throw. An object is read
    // as a full message.
    void lastMessageAsText_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("preview"); // "-" for no last message
        QTest::newRow("text") << R"("see you")"
                              << "see you";
        QTest::newRow("empty text") << R"("")"
                                    << "-";
        QTest::newRow("number") << "5"
                                << "-";
        QTest::newRow("list") << "[]"
                              << "-";
        QTest::newRow("object") << R"({"media_type": "file"})"
                                << "Sent a file";
    }
    void lastMessageAsText() {
        QFETCH(QString, value);
        QFETCH(QString, preview);
        // Splices the row's raw JSON into the object text, so each value must be valid JSON: a
        // quoted string, a number, a list or an object.
        const auto g = Group::fromJson(obj(R"({"last_message": )" + value + "}"));
        QCOMPARE(g.lastMessage ? g.lastMessage->preview() : QString("-"), preview);
    }

    // Unlike last_message, these fields throw on a wrong type. For example, 1 is not taken as true
    // for is_admin, and a text creator id is refused.
    void wrongTypesFail_data() {
        QTest::addColumn<QString>("json");
        QTest::newRow("member_count text") << R"({"member_count": "2"})";
        QTest::newRow("members not list") << R"({"members": {}})";
        QTest::newRow("member not object") << R"({"members": [1]})";
        QTest::newRow("member user_id text") << R"({"members": [{"user_id": "1"}]})";
        QTest::newRow("created_by text") << R"({"created_by": "u1"})";
        QTest::newRow("is_admin number") << R"({"is_admin": 1})";
    }
    void wrongTypesFail() {
        QFETCH(QString, json);
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, Group::fromJson(obj(json)));
    }

    // Only name and onlyAdminCanSend are given; id, members and lastAt carry over, and an empty
    // argument yields an equal group.
    void copyWithKeepsWhatIsNotGiven() {
        const auto g = Group::fromJson(
            obj(R"({"id": 3, "name": "Ops", "members": [{"user_id": 1}], "last_at": "a"})"));
        const auto renamed = g.copyWith({.name = QStringLiteral("Dev"), .onlyAdminCanSend = true});
        QCOMPARE(renamed.name, QString("Dev"));
        QVERIFY(renamed.onlyAdminCanSend);
        QCOMPARE(renamed.id, 3);
        QCOMPARE(renamed.members, g.members);
        QCOMPARE(renamed.lastAt, g.lastAt);
        QCOMPARE(g.copyWith({}), g);
    }
};

QTEST_GUILESS_MAIN(TestGroupModel)
#include "tst_group_model.moc"
