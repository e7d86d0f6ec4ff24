/*
 * Tests how ChatMessage reads its REST and socket JSON forms, resolves media addresses against the
 * configured origin, and parses reactions. It also covers deciding whether content is emoji-only,
 * building optimistic messages from a fake clock, and copying with selected changes. The obj and
 * value helpers turn fixture text into JSON, and textMessage builds an optimistic message whose
 * content is the only part that matters. initTestCase installs the origin before any slot runs,
 * and every expected absolute address is built from kOrigin on that basis. A field of the wrong
 * JSON type is expected to throw JsonTypeError rather than fall back to a default.
 */
#include "config/api_config.h"
#include "core/json.h"
#include "models/message.h"
#include "support/fake_clock.h"

#include <QJsonArray>
#include <QtTest>

using namespace selvarin;

namespace {

// The origin that relative media paths are joined to, so expected addresses are written as kOrigin
// plus the path.
const QString kOrigin = QStringLiteral("https://chat.example.com");
const QString kThumbs = QStringLiteral("\U0001F44D");
const QString kHeart = QStringLiteral("\u2764");

// A fixture that is not a JSON object aborts the whole run through qFatal instead of failing one
// case, so a typo in a raw string shows up at once.
QJsonObject obj(const char* text) {
    const auto parsed = json::parseObject(QByteArray(text));
    if (!parsed)
        qFatal("bad fixture: %s", text);
    return *parsed;
}

// Wrapping the text in brackets lets any JSON value, including bare scalars such as 5 or null,
// parse as a one-element array whose element 0 is returned.
QJsonValue value(const char* text) {
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

// Uses default optimistic arguments and a fresh fake clock, because the emoji-only rows depend
// only on the content.
ChatMessage textMessage(const QString& content) {
    test::FakeClock clock;
    return ChatMessage::optimistic(content, QStringLiteral("t"), clock);
}

} // namespace

class TestMessage : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the first slot, so every later fromRest or fromWs call resolves relative
    // media against kOrigin.
    void initTestCase() { ApiConfig::setOrigin(kOrigin); }

    void restFormReadsEveryField() {
        // media_url is trimmed before it is joined, so "  /media/a.png " becomes kOrigin +
        // "/media/a.png". The sender name is first and last name joined by a space, and a null
        // group_id leaves groupId empty.
        const auto m = ChatMessage::fromRest(obj(R"({
            "id": 41, "content": "hello", "status": "read", "is_mine": true, "is_edited": true,
            "receiver_id": 7, "group_id": null, "created_at": "2026-01-15T09:00:00Z",
            "media_url": "  /media/a.png ", "media_type": "image", "media_name": "a.png",
            "sender": {"id": 3, "email": "a@x", "first_name": "Ann", "last_name": "Lee",
                       "avatar_url": "/media/ann.png"},
            "reply_to": {"id": 40, "content": "q", "sender_name": "Bo"},
            "forwarded_from": {"id": 9, "sender_name": "Cy"}
        })"));
        QCOMPARE(m.id(), 41);
        QCOMPARE(m.content(), QString("hello"));
        QCOMPARE(m.status(), QString("read"));
        QVERIFY(m.isMine() && m.isEdited() && !m.deletedForEveryone());
        QCOMPARE(m.receiverId(), std::optional<qint64>(7));
        QVERIFY(!m.groupId());
        QCOMPARE(m.mediaUrl(), std::optional<QString>(kOrigin + "/media/a.png"));
        QVERIFY(m.hasMedia() && m.isImage() && !m.isVideo());
        QCOMPARE(m.senderId(), std::optional<qint64>(3));
        QCOMPARE(m.senderName(), std::optional<QString>("Ann Lee"));
        // The sender's avatar is passed on as the service wrote it.
        QCOMPARE(m.avatarUrl(), std::optional<QString>("/media/ann.png"));
        QCOMPARE(m.replyTo()->id, 40);
        QCOMPARE(m.replyTo()->senderName, std::optional<QString>("Bo"));
        QCOMPARE(m.forwardedFrom()->senderName, std::optional<QString>("Cy"));
        // A date label is read only from the socket form, so the REST form leaves it empty even
        // though created_at is present.
        QVERIFY(!m.dateLabel());
        // Temp id, client time and the sending flag are set only by optimistic construction.
        QVERIFY(!m.tempId() && !m.clientCreatedAt() && !m.isSending());
    }

    void defaultsOfAnEmptyObject() {
        // Both constructors accept an empty object: the id falls back to 0, the status to "sent",
        // text to a null QString, and no optional part is present.
        for (const auto& m : {ChatMessage::fromRest({}), ChatMessage::fromWs({})}) {
            QCOMPARE(m.id(), 0);
            QCOMPARE(m.content(), QString());
            QCOMPARE(m.status(), QString("sent"));
            QCOMPARE(m.createdAt(), QString());
            QVERIFY(!m.sender() && !m.senderId() && !m.replyTo() && !m.forwardedFrom());
            QVERIFY(m.reactions().isEmpty());
            QVERIFY(!m.hasMedia());
        }
    }

    // In the url column, "-" stands for no address, which lets an empty optional pass through
    // QFETCH. A whitespace-only url gives no address, while hasMedia also needs media_type to be
    // non-empty text: media_type 3 keeps the address but reports no media.
    void mediaAddressAndKind_data() {
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QString>("url"); // "-" for none
        QTest::addColumn<bool>("hasMedia");
        QTest::newRow("blank url") << R"("media_url": "   ", "media_type": "file")"
                                   << "-" << false;
        QTest::newRow("relative") << R"("media_url": "/m/x.pdf", "media_type": "file")"
                                  << kOrigin + "/m/x.pdf" << true;
        QTest::newRow("absolute") << R"("media_url": "https://cdn.io/x", "media_type": "video")"
                                  << "https://cdn.io/x" << true;
        QTest::newRow("empty kind")
            << R"("media_url": "/m/x", "media_type": "")" << kOrigin + "/m/x" << false;
        QTest::newRow("kind not text")
            << R"("media_url": "/m/x", "media_type": 3)" << kOrigin + "/m/x" << false;
    }
    void mediaAddressAndKind() {
        QFETCH(QString, fields);
        QFETCH(QString, url);
        QFETCH(bool, hasMedia);
        // The row's fields are pasted between braces to form one object.
        const auto m = ChatMessage::fromRest(obj(("{" + fields + "}").toUtf8().constData()));
        QCOMPARE(m.mediaUrl().value_or("-"), url);
        QCOMPARE(m.hasMedia(), hasMedia);
        // resolvedMediaUrl is an empty QString when there is no address and the resolved address
        // otherwise.
        QCOMPARE(m.resolvedMediaUrl(), url == "-" ? QString() : url);
    }

    void socketForm() {
        // The socket form carries the sender as flat fields with no sender object. Unlike the REST
        // sender's avatar_url, sender_avatar is joined to the origin. The forwarded flag alone
        // builds forwardedFrom, and the forwarded_from object is not read here.
        const auto m = ChatMessage::fromWs(obj(R"({
            "id": 5, "sender_id": 2, "receiver_id": 1, "content": "x", "date_label": "Today",
            "sender_name": "Bo", "sender_avatar": "/media/bo.png", "forwarded": true,
            "forwarded_from": {"sender_name": "ignored"}
        })"));
        QCOMPARE(m.senderId(), std::optional<qint64>(2));
        QVERIFY(!m.sender());
        QCOMPARE(m.dateLabel(), std::optional<QString>("Today"));
        QCOMPARE(m.senderName(), std::optional<QString>("Bo"));
        QCOMPARE(m.avatarUrl(), std::optional<QString>(kOrigin + "/media/bo.png"));
        QVERIFY(m.forwardedFrom());
        QVERIFY(!m.forwardedFrom()->senderName);
    }

    void forwardedFlagWithoutDetails() {
        // Only a boolean true creates an empty forwardedFrom; the string "yes" and false both give
        // none, and neither throws.
        QVERIFY(!ChatMessage::fromRest(obj(R"({"forwarded": true})")).forwardedFrom()->senderName);
        QVERIFY(!ChatMessage::fromRest(obj(R"({"forwarded": "yes"})")).forwardedFrom());
        QVERIFY(!ChatMessage::fromRest(obj(R"({"forwarded": false})")).forwardedFrom());
    }

    // Each row gives one field, including fields inside reply_to and forwarded_from, the wrong
    // JSON type. A fractional id such as 5.5 also fails, so ids must be integral numbers.
    void wrongTypesFailTheRecord_data() {
        QTest::addColumn<QString>("json");
        QTest::newRow("string id") << R"({"id": "5"})";
        QTest::newRow("real id") << R"({"id": 5.5})";
        QTest::newRow("reply_to not object") << R"({"reply_to": "x"})";
        QTest::newRow("reply_to id") << R"({"reply_to": {"id": "1"}})";
        QTest::newRow("content number") << R"({"content": 3})";
        QTest::newRow("is_mine text") << R"({"is_mine": "true"})";
        QTest::newRow("status number") << R"({"status": 1})";
        QTest::newRow("receiver text") << R"({"receiver_id": "2"})";
        QTest::newRow("sender not object") << R"({"sender": 3})";
        QTest::newRow("forwarded id text") << R"({"forwarded_from": {"id": "1"}})";
    }
    void wrongTypesFailTheRecord() {
        QFETCH(QString, json);
        QVERIFY_THROWS_EXCEPTION(JsonTypeError,
                                 ChatMessage::fromRest(obj(json.toUtf8().constData())));
    }

    void socketFormIsStrictToo() {
        // The socket form checks the types of the fields it reads, but forwarded_from is not one
        // of them.
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, ChatMessage::fromWs(obj(R"({"sender_id": "2"})")));
        QVERIFY_THROWS_EXCEPTION(JsonTypeError,
                                 ChatMessage::fromWs(obj(R"({"sender_avatar": 1})")));
        // Not part of the socket form, so not examined.
        QVERIFY(!ChatMessage::fromWs(obj(R"({"forwarded_from": 1})")).forwardedFrom());
    }

    void reactionsFromListAndObject() {
        // In list form, entries are grouped by emoji in first-seen order, and a user id given as
        // the digit string "4" is read as the number 4. Map form accepts the same digit strings
        // inside its arrays.
        const auto list = ChatMessage::_parseReactions(value(R"([
            {"emoji": "👍", "user_id": 3}, {"emoji": "👍", "user_id": "4"},
            {"emoji": "❤", "user_id": 3}])"));
        QCOMPARE(list.emojis(), QStringList({kThumbs, kHeart}));
        QCOMPARE(list.usersOf(kThumbs), QList<qint64>({3, 4}));
        QCOMPARE(list.usersOf(kHeart), QList<qint64>({3}));

        const auto map = ChatMessage::_parseReactions(value(R"({"👍": [3, "4"], "❤": [3]})"));
        QCOMPARE(map.usersOf(kThumbs), QList<qint64>({3, 4}));
        QCOMPARE(map.usersOf(kHeart), QList<qint64>({3}));
        QCOMPARE(map.size(), 2);

        // Both message forms read them the same way.
        const auto m = ChatMessage::fromWs(obj(R"({"reactions": {"👍": [1]}})"));
        QCOMPARE(m.reactions().usersOf(kThumbs), QList<qint64>({1}));
    }

    void oddReactionEntriesAreDropped() {
        // Entries are dropped when they are not objects, have an empty or missing emoji, lack a
        // user id, or carry a non-digit or fractional user id. A numeric emoji 7 is kept as the
        // text "7", and the order follows the first kept entry, so "7" comes before "a".
        const auto list = ChatMessage::_parseReactions(value(R"([
            "x", 5, {"emoji": "", "user_id": 1}, {"user_id": 1}, {"emoji": "a"},
            {"emoji": "a", "user_id": "b"}, {"emoji": "a", "user_id": 2.5},
            {"emoji": 7, "user_id": 1}, {"emoji": "a", "user_id": 2}, {"emoji": "a", "user_id": 2}
        ])"));
        QCOMPARE(list.emojis(), QStringList({"7", "a"}));
        QCOMPARE(list.usersOf("a"), QList<qint64>({2, 2})); // duplicates stay

        // In map form a non-array value is dropped. Inside an array, null, booleans and non-digit
        // strings are skipped, while digit strings count.
        const auto map = ChatMessage::_parseReactions(
            value(R"({"a": [], "b": "3", "c": [1, "x", null, true, "2"]})"));
        QCOMPARE(map.emojis(), QStringList({"a", "c"})); // an empty list stays
        QCOMPARE(map.usersOf("c"), QList<qint64>({1, 2}));

        // Any top-level value other than an array or an object yields an empty set without
        // throwing.
        for (const char* other : {"null", "\"👍\"", "5", "true"})
            QVERIFY(ChatMessage::_parseReactions(value(other)).isEmpty());
    }

    void emojiOnly_data() {
        // Surrounding whitespace is ignored. Any letter or digit disqualifies the content, at most
        // 12 emoji pass (13 fail), and blank or punctuation-only content fails. The "ellipsis" row
        // is rejected and the "arrow" row accepted.
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("emojiOnly");
        QTest::newRow("two emoji") << QString(kThumbs + kHeart) << true;
        QTest::newRow("padded") << QString("  " + kThumbs + "\n") << true;
        QTest::newRow("emoji and word") << QString(kThumbs + " nice") << false;
        QTest::newRow("digits") << QString("100" + kThumbs) << false;
        QTest::newRow("twelve") << kThumbs.repeated(12) << true;
        QTest::newRow("thirteen") << kThumbs.repeated(13) << false;
        QTest::newRow("ellipsis") << QStringLiteral("\u2026") << false;
        QTest::newRow("arrow") << QStringLiteral("\u2192") << true;
        QTest::newRow("flag") << QStringLiteral("\U0001F1E9\U0001F1EA") << true;
        // Counted in code points, not UTF-16 units: seven emoji are 14 units.
        QTest::newRow("units vs points") << kThumbs.repeated(7) << true;
        QTest::newRow("blank") << QStringLiteral("   ") << false;
        QTest::newRow("punctuation only") << QStringLiteral("?!") << false;
    }
    void emojiOnly() {
        QFETCH(QString, content);
        QFETCH(bool, emojiOnly);
        QCOMPARE(textMessage(content).isEmojiOnly(), emojiOnly);
    }

    void emojiWithMediaIsNotEmojiOnly() {
        // A message that carries media is never emoji-only, even when its content is a single
        // kThumbs.
        test::FakeClock clock;
        ChatMessage::OptimisticArgs args;
        args.mediaType = QStringLiteral("image");
        args.mediaUrl = QStringLiteral("/tmp/a.png");
        QVERIFY(!ChatMessage::optimistic(kThumbs, "t", clock, args).isEmojiOnly());
    }

    void optimisticMessage() {
        // createdAt is formatted from the clock's local time with milliseconds, so 05:06:07 plus
        // 89 ms ends in "T05:06:07.089". status and isSending are separate arguments, which allows
        // "pending" with isSending false.
        test::FakeClock clock(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89)));
        ChatMessage::OptimisticArgs args;
        args.receiverId = 9;
        args.status = QStringLiteral("pending");
        args.isSending = false;
        args.replyTo = ReplyTo{40, QStringLiteral("q"), {}, {}, {}};
        const auto m = ChatMessage::optimistic("hi", "uuid-1", clock, args);
        QCOMPARE(m.id(), 0);
        QVERIFY(m.isMine() && !m.isSending());
        QCOMPARE(m.status(), QString("pending"));
        QCOMPARE(m.tempId(), std::optional<QString>("uuid-1"));
        QCOMPARE(m.receiverId(), std::optional<qint64>(9));
        QCOMPARE(m.createdAt(), QString("2026-03-04T05:06:07.089"));
        QCOMPARE(m.clientCreatedAt(), std::optional<QDateTime>(clock.now()));
        QCOMPARE(m.replyTo()->id, 40);

        // With no arguments the status defaults to "sending" and isSending to true, and a given
        // createdAt string is kept verbatim.
        const auto plain = ChatMessage::optimistic("x", "t", clock);
        QCOMPARE(plain.status(), QString("sending"));
        QVERIFY(plain.isSending());
        ChatMessage::OptimisticArgs given;
        given.createdAt = QStringLiteral("2026-01-01T00:00:00");
        QCOMPARE(ChatMessage::optimistic("x", "t", clock, given).createdAt(),
                 QString("2026-01-01T00:00:00"));
    }

    void copyWithChangesOnlyWhatIsGiven() {
        // Fields left out of the designated initializer keep their values, including temp id and
        // client time.
        test::FakeClock clock;
        const auto original = ChatMessage::optimistic("hi", "uuid-1", clock);
        const auto sent = original.copyWith({.status = QStringLiteral("failed")});
        QCOMPARE(sent.status(), QString("failed"));
        QCOMPARE(sent.tempId(), original.tempId());
        QCOMPARE(sent.clientCreatedAt(), original.clientCreatedAt());
        QCOMPARE(sent.createdAt(), original.createdAt());
        QCOMPARE(sent.content(), QString("hi"));
        // The original is untouched: the copy detached.
        QCOMPARE(original.status(), QString("sending"));

        ReactionSet r;
        r.append(kThumbs, 1);
        // An explicitly given empty QString clears the content, so copyWith must tell "not given"
        // apart from "given empty".
        const auto changed = sent.copyWith({.content = QString(),
                                            .deletedForEveryone = true,
                                            .reactions = r,
                                            .uploadProgress = 0.5});
        QCOMPARE(changed.content(), QString());
        QVERIFY(changed.deletedForEveryone());
        QCOMPARE(changed.reactions(), r);
        QCOMPARE(changed.uploadProgress(), 0.5);
        QCOMPARE(changed.status(), QString("failed"));
        // An empty change set yields a message equal to the source under ChatMessage's operator==.
        QCOMPARE(sent.copyWith({}), sent);
    }
};

QTEST_GUILESS_MAIN(TestMessage)
#include "tst_message.moc"
