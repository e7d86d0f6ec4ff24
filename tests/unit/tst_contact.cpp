/*
 * Unit tests for reading a contact row from JSON: a full row and one with only a user, rows whose
 * fields have the wrong JSON type, the preview text of a last message, and copyWith keeping the
 * fields it is not given. Every fixture is literal JSON text turned into an object by the obj
 * helper before it reaches the model.
 */
#include "core/json.h"
#include "models/contact.h"

#include <QtTest>

using namespace selvarin;

namespace {
// Parses a fixture literal into an object. qFatal stops the whole run on text that does not parse,
// so a typo in a fixture cannot pass as the failure a test expects.
QJsonObject obj(const QString& text) {
    const auto parsed = json::parseObject(text.toUtf8());
    if (!parsed)
        qFatal("bad fixture");
    return *parsed;
}
} // namespace

// Each private slot is one test; a slot ending in _data supplies the rows for the slot of the same
// name without the suffix.
class TestContact : public QObject {
    Q_OBJECT
private slots:
    void readsARow() {
        const auto c = Contact::fromJson(obj(R"({
            "user": {"id": 4, "first_name": "Ann", "last_name": "Lee", "is_online": true},
            "last_message": {"id": 9, "content": "hi", "sender_id": 4, "created_at": "t"},
            "unread": 3, "last_at": "2026-01-15T10:00:00Z"})"));
        QCOMPARE(c.user.id, 4);
        QCOMPARE(c.user.fullName(), QString("Ann Lee"));
        QCOMPARE(c.unread, 3);
        QCOMPARE(c.lastAt, std::optional<QString>("2026-01-15T10:00:00Z"));
        // The id is compared as an optional, so the row's 9 must arrive as a present value and not
        // only as a number.
        QCOMPARE(c.lastMessage->id, std::optional<qint64>(9));
        QCOMPARE(c.lastMessage->preview(), QString("hi"));

        // A row with only a user: unread falls back to 0, both optional fields stay empty, and
        // building a contact from that user alone gives an equal contact.
        const auto bare = Contact::fromJson(obj(R"({"user": {"id": 5}})"));
        QCOMPARE(bare.unread, 0);
        QVERIFY(!bare.lastMessage && !bare.lastAt);
        QCOMPARE(Contact::fromUser(bare.user), bare);
    }

    // Each row breaks one rule: the user is missing or not an object, or a numeric field is given
    // as text. A text "2" for unread is refused, not converted.
    void malformedRowsFail_data() {
        QTest::addColumn<QString>("json");
        QTest::newRow("no user") << R"({"unread": 1})";
        QTest::newRow("user not object") << R"({"user": 4})";
        QTest::newRow("unread text") << R"({"user": {}, "unread": "2"})";
        QTest::newRow("last message text") << R"({"user": {}, "last_message": "hi"})";
        QTest::newRow("last message id text") << R"({"user": {}, "last_message": {"id": "1"}})";
        QTest::newRow("user id text") << R"({"user": {"id": "4"}})";
    }
    void malformedRowsFail() {
        QFETCH(QString, json);
        // obj only parses the text, so the JsonTypeError must come from Contact::fromJson itself.
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, Contact::fromJson(obj(json)));
    }

    // Non-empty text wins over the media type. Empty or absent text falls back to a phrase for
    // image, video or file, and an unknown type or an empty object gives an empty preview.
    void previewOfTheLastMessage_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("preview");
        QTest::newRow("text wins") << R"({"content": "a", "media_type": "image"})"
                                   << "a";
        QTest::newRow("photo") << R"({"content": "", "media_type": "image"})"
                               << "Sent a photo";
        QTest::newRow("video") << R"({"media_type": "video"})"
                               << "Sent a video";
        QTest::newRow("file") << R"({"content": "", "media_type": "file"})"
                              << "Sent a file";
        QTest::newRow("other") << R"({"media_type": "audio"})"
                               << "";
        QTest::newRow("nothing") << R"({})"
                                 << "";
    }
    void previewOfTheLastMessage() {
        QFETCH(QString, json);
        QFETCH(QString, preview);
        QCOMPARE(LastMessage::fromJson(obj(json)).preview(), preview);
    }

    // The given fields replace, the rest carry over. unread 0 is applied even though it is zero,
    // so a given zero is not taken as "not given". An empty argument returns an equal copy.
    void copyWithKeepsWhatIsNotGiven() {
        const auto c =
            Contact::fromJson(obj(R"({"user": {"id": 4}, "unread": 2, "last_at": "a"})"));
        LastMessage last;
        last.content = QStringLiteral("new");
        const auto changed = c.copyWith({.lastMessage = last, .unread = 0});
        QCOMPARE(changed.unread, 0);
        QCOMPARE(changed.lastMessage, std::optional<LastMessage>(last));
        QCOMPARE(changed.lastAt, c.lastAt);
        QCOMPARE(changed.user, c.user);
        QCOMPARE(c.copyWith({}), c);
    }
};

QTEST_GUILESS_MAIN(TestContact)
#include "tst_contact.moc"
