/*
 * Tests the socket frame helpers. The frames:: builders must produce exact JSON text with a fixed
 * key order. The wsread:: readers parse incoming objects in two ways: some are lenient, accepting
 * ids as numbers or numeric text and reporting a missing id as nullopt, while others are strict
 * and throw JsonTypeError. Caller name splitting and ReactionSet's parsing of the list and map
 * shapes are checked as well. Incoming test text is parsed by obj().
 */
#include "core/json.h"
#include "models/reaction_set.h"
#include "services/socket_frames.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace selvarin;

namespace {

// Text that does not parse gives a null document, whose object() is empty, so a typo in test data
// reads as an empty frame.
QJsonObject obj(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

} // namespace

class TestSocketFrames : public QObject {
    Q_OBJECT
private slots:
    // The exact wire text pins both the key order and the JSON types.
    void framesHaveTheirKeysInWireOrder_data() {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("expected");
        // The 13-digit ts must be written as an integer, not in exponent form, and idle as a JSON
        // bool.
        QTest::newRow("ping") << frames::ping(1768471200123, true)
                              << R"({"action":"ping","ts":1768471200123,"idle":true})";
        // The quotes inside the content appear escaped as \" in the wire text.
        QTest::newRow("send_message")
            << frames::sendMessage("hi \"you\"", 7, "t-1")
            << "{\"action\":\"send_message\",\"receiver_id\":7,\"content\":\"hi \\\"you\\\"\","
               "\"temp_id\":\"t-1\"}";
        // When a reply id is given, reply_to_id is appended as the last key.
        QTest::newRow("send_message reply")
            << frames::sendMessage("ok", 7, "t-2", 99)
            << R"({"action":"send_message","receiver_id":7,"content":"ok","temp_id":"t-2","reply_to_id":99})";
        QTest::newRow("send_group_message")
            << frames::sendGroupMessage("yo", 3, "t-3")
            << R"({"action":"send_group_message","group_id":3,"content":"yo","temp_id":"t-3"})";
        // A reply id of 0 is still written, so it is whether the argument is passed, not its
        // value, that adds the key.
        QTest::newRow("send_group_message reply")
            << frames::sendGroupMessage("yo", 3, "t-4", 0)
            << R"({"action":"send_group_message","group_id":3,"content":"yo","temp_id":"t-4","reply_to_id":0})";
        QTest::newRow("typing") << frames::typing(5, false)
                                << R"({"action":"typing","receiver_id":5,"is_typing":false})";
        QTest::newRow("group_typing")
            << frames::groupTyping(6, true)
            << R"({"action":"group_typing","group_id":6,"is_typing":true})";
        QTest::newRow("edit_message")
            << frames::editMessage(11, "new")
            << R"({"action":"edit_message","message_id":11,"content":"new"})";
        QTest::newRow("edit_group_message")
            << frames::editGroupMessage(12, "n")
            << R"({"action":"edit_group_message","message_id":12,"content":"n"})";
        QTest::newRow("delete_message")
            << frames::deleteMessage(13, "me")
            << R"({"action":"delete_message","message_id":13,"mode":"me"})";
        // deleteGroupMessage takes no mode and always writes "everyone".
        QTest::newRow("delete_group_message")
            << frames::deleteGroupMessage(14)
            << R"({"action":"delete_group_message","message_id":14,"mode":"everyone"})";
        QTest::newRow("react_message")
            << frames::reactMessage(15, "👍")
            << R"({"action":"react_message","message_id":15,"emoji":"👍"})";
        // Passing true as the third argument switches the action to its group name and keeps the
        // same keys.
        QTest::newRow("react_group_message")
            << frames::reactMessage(16, "🎉", true)
            << R"({"action":"react_group_message","message_id":16,"emoji":"🎉"})";
        QTest::newRow("opened_conversation")
            << frames::openedConversation(17)
            << R"({"action":"opened_conversation","other_user_id":17})";
        QTest::newRow("call_ring")
            << frames::callRing(2, "room-a", 40)
            << R"({"action":"call_ring","callee_id":2,"room_name":"room-a","call_id":40})";
        QTest::newRow("call_accept")
            << frames::callAccept(3, "room-b", 41)
            << R"({"action":"call_accept","caller_id":3,"room_name":"room-b","call_id":41})";
        // Unlike ring and accept, a reject carries no room_name.
        QTest::newRow("call_reject") << frames::callReject(4, 42)
                                     << R"({"action":"call_reject","caller_id":4,"call_id":42})";
        // End uses other_id and puts room_name after call_id, in a different order from ring and
        // accept.
        QTest::newRow("call_end")
            << frames::callEnd(5, 43, "room-c")
            << R"({"action":"call_end","other_id":5,"call_id":43,"room_name":"room-c"})";
    }
    void framesHaveTheirKeysInWireOrder() {
        QFETCH(QString, frame);
        QFETCH(QString, expected);
        QCOMPARE(frame, expected);
    }

    void lenientIds_data() {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<qint64>("expected"); // -1: absent
        QTest::newRow("integer") << R"({"id":42})" << qint64(42);
        QTest::newRow("numeric text") << R"({"id":"42"})" << qint64(42);
        QTest::newRow("negative text") << R"({"id":"-3"})" << qint64(-3);
        // Reals are truncated toward zero: 42.9 gives 42 and -2.5 gives -2, not -3.
        QTest::newRow("real truncated") << R"({"id":42.9})" << qint64(42);
        QTest::newRow("negative real toward zero") << R"({"id":-2.5})" << qint64(-2);
        // 2^53−1 is the largest integer a double holds exactly, so it must come back unchanged.
        QTest::newRow("large id") << R"({"id":9007199254740991})" << qint64(9007199254740991);
        QTest::newRow("word") << R"({"id":"abc"})" << qint64(-1);
        // Numeric text must be an integer: the text "4.2" is rejected, although the number 42.9 is
        // accepted.
        QTest::newRow("real text") << R"({"id":"4.2"})" << qint64(-1);
        QTest::newRow("boolean") << R"({"id":true})" << qint64(-1);
        QTest::newRow("object") << R"({"id":{}})" << qint64(-1);
        QTest::newRow("null") << R"({"id":null})" << qint64(-1);
        QTest::newRow("missing") << R"({})" << qint64(-1);
    }
    void lenientIds() {
        QFETCH(QString, frame);
        QFETCH(qint64, expected);
        const auto id = wsread::lenientId(obj(frame.toUtf8().constData()), "id");
        // A missing or rejected id gives nullopt, which value_or turns into the -1 from the table.
        QCOMPARE(id.value_or(-1), expected);
    }

    // idMatches accepts only JSON numbers with a whole value: 42.0 equals 42, while the text "42"
    // and 42.5 do not. A missing value never matches, not even 0.
    void comparedIdsMatchOnlyNumbers() {
        const QJsonObject f = obj(R"({"a":42,"b":"42","c":42.0,"d":42.5})");
        QVERIFY(wsread::idMatches(f.value("a"), 42));
        QVERIFY(wsread::idMatches(f.value("c"), 42));
        QVERIFY(!wsread::idMatches(f.value("b"), 42));
        QVERIFY(!wsread::idMatches(f.value("d"), 42));
        QVERIFY(!wsread::idMatches(f.value("missing"), 0));
        QVERIFY(!wsread::idMatches(f.value("a"), 43));
    }

    // The strict readers convert nothing: the text "7" is not an int, a number is not text, and
    // any missing key throws.
    void strictReadersFailOnMissingOrWrongType() {
        const QJsonObject f = obj(R"({"n":1,"s":"x","t":"7","b":true})");
        QCOMPARE(wsread::requiredInt(f, "n"), 1);
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, wsread::requiredInt(f, "t"));
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, wsread::requiredInt(f, "missing"));
        QCOMPARE(wsread::requiredText(f, "s"), QString("x"));
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, wsread::requiredText(f, "n"));
        QVERIFY(wsread::requiredBool(f, "b"));
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, wsread::requiredBool(f, "missing"));
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, wsread::requiredObject(f, "s"));
    }

    // The status id may be text, but a missing or empty status, or an id that cannot be read,
    // gives nullopt.
    void messageStatus() {
        const auto a = wsread::messageStatus(obj(R"({"message_id":"42","status":"read"})"));
        QVERIFY(a);
        QCOMPARE(a->messageId, 42);
        QCOMPARE(a->status, QString("read"));
        QVERIFY(!wsread::messageStatus(obj(R"({"message_id":42})")));
        QVERIFY(!wsread::messageStatus(obj(R"({"message_id":42,"status":""})")));
        QVERIFY(!wsread::messageStatus(obj(R"({"message_id":"x","status":"read"})")));
    }

    void messageStatusBulk() {
        const auto a = wsread::messageStatusBulk(
            obj(R"({"message_ids":["7",8,"eight",null],"status":"delivered"})"));
        QVERIFY(a);
        QCOMPARE(a->messageIds, (QList<qint64>{7, 8}));
        QCOMPARE(a->status, QString("delivered"));
        // A missing status or a missing list gives nullopt, but message_ids of the wrong JSON type
        // throws.
        QVERIFY(!wsread::messageStatusBulk(obj(R"({"message_ids":[7]})")));
        QVERIFY(!wsread::messageStatusBulk(obj(R"({"status":"read"})")));
        QVERIFY_THROWS_EXCEPTION(
            JsonTypeError, wsread::messageStatusBulk(obj(R"({"message_ids":7,"status":"read"})")));
    }

    void groupTypingNeedsEveryRequiredField() {
        const auto t = wsread::groupTyping(
            obj(R"({"group_id":3,"sender_id":9,"sender_name":"Ann","is_typing":true})"));
        QCOMPARE(t.groupId, 3);
        QCOMPARE(t.senderId, 9);
        QCOMPARE(t.senderName, QString("Ann"));
        QVERIFY(t.isTyping);
        // Missing sender_name and is_typing throw. So does the third frame, which has a text
        // group_id and no sender_name.
        QVERIFY_THROWS_EXCEPTION(JsonTypeError,
                                 wsread::groupTyping(obj(R"({"group_id":3,"sender_id":9})")));
        QVERIFY_THROWS_EXCEPTION(
            JsonTypeError,
            wsread::groupTyping(obj(R"({"group_id":"3","sender_id":9,"is_typing":true})")));
    }

    // sender_id is read leniently, but is_typing counts only JSON true: "true" and 1 both read as
    // false.
    void typingCountsOnlyTrue() {
        QVERIFY(wsread::typing(obj(R"({"sender_id":"4","is_typing":true})")).isTyping);
        QCOMPARE(wsread::typing(obj(R"({"sender_id":"4","is_typing":true})")).senderId.value_or(0),
                 4);
        QVERIFY(!wsread::typing(obj(R"({"sender_id":4,"is_typing":"true"})")).isTyping);
        QVERIFY(!wsread::typing(obj(R"({"sender_id":4,"is_typing":1})")).isTyping);
    }

    // The first word becomes the first name and the last word the last name; middle words are
    // dropped. Runs of spaces are collapsed, a trailing space gives an empty last name, and empty
    // input gives two empty parts.
    void callerNameSplit_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::newRow("one word") << "Cher"
                                  << "Cher"
                                  << "";
        QTest::newRow("two words") << "Ada Lovelace"
                                   << "Ada"
                                   << "Lovelace";
        QTest::newRow("three words") << "Juan Carlos Ruiz"
                                     << "Juan"
                                     << "Ruiz";
        QTest::newRow("double space") << "Ada  Lovelace"
                                      << "Ada"
                                      << "Lovelace";
        QTest::newRow("trailing space") << "Ada "
                                        << "Ada"
                                        << "";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
    }
    void callerNameSplit() {
        QFETCH(QString, name);
        QFETCH(QString, first);
        QFETCH(QString, last);
        const auto n = wsread::splitCallerName(name);
        QCOMPARE(n.firstName, first);
        QCOMPARE(n.lastName, last);
    }

    void incomingCallReadsAnyNameAsText() {
        const auto c = wsread::incomingCall(
            obj(R"({"call_id":5,"room_name":"r","caller_id":8,"caller_name":"Grace B Hopper"})"));
        QCOMPARE(c.callId.value_or(0), 5);
        QCOMPARE(c.roomName.value_or(""), QString("r"));
        QCOMPARE(c.callerId, 8);
        QCOMPARE(c.callerName.firstName, QString("Grace"));
        QCOMPARE(c.callerName.lastName, QString("Hopper"));
        QVERIFY(!c.callerAvatar);
        // A numeric caller_name is read as its text. A missing caller_id reads as 0, and a missing
        // avatar is empty.
        const auto numeric = wsread::incomingCall(obj(R"({"caller_name":1234})"));
        QCOMPARE(numeric.callerName.firstName, QString("1234"));
        QCOMPARE(numeric.callerId, 0);
    }

    void presenceEvent() {
        // The id is read leniently from text, and state "IDLE" sets isIdle.
        const auto p = wsread::presence(obj(R"({"user_id":"12","is_online":true,"state":"IDLE"})"));
        QVERIFY(p);
        QCOMPARE(p->userId, 12);
        QVERIFY(p->isOnline);
        QVERIFY(p->isIdle);
        QVERIFY(!p->lastSeen);
        // Without a user_id there is no event at all.
        QVERIFY(!wsread::presence(obj(R"({"is_online":true})")));
        // Flags that are not JSON bools read as false, while a non-string last_seen throws.
        const auto q = wsread::presence(obj(R"({"user_id":3,"is_online":"true","is_idle":1})"));
        QVERIFY(!q->isOnline);
        QVERIFY(!q->isIdle);
        QVERIFY_THROWS_EXCEPTION(JsonTypeError,
                                 wsread::presence(obj(R"({"user_id":3,"last_seen":17})")));
    }

    void reactionSetShapes() {
        // List form: an entry counts only with a non-empty emoji and a readable user_id. "x", the
        // empty emoji, "junk" and the entry with no emoji are dropped, leaving two emojis, with
        // the first seen emoji first.
        const ReactionSet fromList = ReactionSet::fromJson(
            obj(R"({"r":[{"emoji":"👍","user_id":1},{"emoji":"🎉","user_id":"2"},)"
                R"({"emoji":"👍","user_id":"x"},{"emoji":"","user_id":3},"junk",)"
                R"({"emoji":"👍","user_id":1},{"user_id":4}]})")
                .value("r"));
        QCOMPARE(fromList.size(), 2);
        QCOMPARE(fromList.entries()[0].first, QString("👍"));
        // The repeated entry for user 1 is kept, so the list holds 1 twice.
        QCOMPARE(fromList.usersOf("👍"), (QList<qint64>{1, 1}));
        QCOMPARE(fromList.usersOf("🎉"), (QList<qint64>{2}));

        // Map form: each value must be an array of ids, and unreadable ids like "z" are dropped.
        // An empty array keeps its emoji with no users, while a non-array value drops the emoji.
        const ReactionSet fromMap =
            ReactionSet::fromJson(obj(R"({"r":{"❤":[1,"2","z"],"😮":[],"😢":"nope"}})").value("r"));
        QCOMPARE(fromMap.size(), 2);
        QCOMPARE(fromMap.usersOf("❤"), (QList<qint64>{1, 2}));
        QVERIFY(fromMap.contains("😮"));
        QVERIFY(fromMap.usersOf("😮").isEmpty());
        QVERIFY(!fromMap.contains("😢"));

        // Any value that is neither a list nor a map, including undefined, gives an empty set.
        QVERIFY(ReactionSet::fromJson(QJsonValue("👍")).isEmpty());
        QVERIFY(ReactionSet::fromJson(QJsonValue(3)).isEmpty());
        QVERIFY(ReactionSet::fromJson(QJsonValue()).isEmpty());
    }

    void reactionEventIds() {
        const char* withString = R"({"message_id":"42","reactions":{}})";
        const char* withReal = R"({"message_id":42.7,"reactions":{}})";
        // Direct reactions read the message id leniently: "42" and 42.7 both give 42.
        QCOMPARE(wsread::messageReaction(obj(withString)).messageId.value_or(0), 42);
        QCOMPARE(wsread::groupMessageReaction(obj(withString)).messageId.value_or(0), 42);
        QCOMPARE(wsread::messageReaction(obj(withReal)).messageId.value_or(0), 42);
        // Group reactions accept the id as text but reject the real 42.7, leaving no message id.
        QVERIFY(!wsread::groupMessageReaction(obj(withReal)).messageId);
    }
};

QTEST_GUILESS_MAIN(TestSocketFrames)
#include "tst_socket_frames.moc"
