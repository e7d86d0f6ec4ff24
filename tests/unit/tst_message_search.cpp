/*
 * Tests parsing of MessageSearchResult and SharedMediaItem. Ids are read leniently: digit strings
 * are accepted, reals are truncated, and unreadable values become 0. The other party and the group
 * may come in several layouts, yet a nested object or text field of the wrong JSON type throws
 * JsonTypeError. title() and preview() are derived from the parsed fields, and relative
 * shared-media addresses resolve against the origin that initTestCase installs.
 */
#include "config/api_config.h"
#include "core/json.h"
#include "models/message_search_result.h"
#include "models/shared_media.h"

#include <QtTest>

using namespace selvarin;

namespace {
// A fixture that is not a JSON object aborts the run through qFatal.
QJsonObject obj(const QString& text) {
    const auto parsed = json::parseObject(text.toUtf8());
    if (!parsed)
        qFatal("bad fixture");
    return *parsed;
}
} // namespace

// Search hits and shared-media entries: the two records read from answers
// whose shape has varied between service versions.
class TestMessageSearch : public QObject {
    Q_OBJECT
private slots:
    // The sharedMedia expectations build their resolved addresses on this origin.
    void initTestCase() { ApiConfig::setOrigin(QStringLiteral("https://chat.example.com")); }

    void directHitWithNestedUser() {
        // The digit string "3" is accepted as a sender id. In the nested other_user, full_name
        // wins over name, and a direct hit takes its title from the other user.
        const auto r = MessageSearchResult::fromJson(obj(R"({
            "message_id": 12, "content": "hello", "sender_id": "3", "sender_name": "Ann",
            "created_at": "t", "conversation_type": "direct",
            "other_user": {"id": 3, "full_name": "Ann Lee", "name": "ann", "avatar_url": "/a"}})"));
        QCOMPARE(r.messageId, 12);
        QCOMPARE(r.senderId, std::optional<qint64>(3));
        QVERIFY(!r.isGroup);
        QCOMPARE(r.otherUserId, std::optional<qint64>(3));
        QCOMPARE(r.otherUserName, std::optional<QString>("Ann Lee"));
        QCOMPARE(r.otherUserAvatar, std::optional<QString>("/a"));
        QCOMPARE(r.title(), QString("Ann Lee"));
        QCOMPARE(r.preview(), QString("hello"));
    }

    void flatFieldsAndFallbacks() {
        // The flat other_user_id and other_user_name win, the avatar still comes from the nested
        // other_user, and user is not read while other_user is present. Numeric content becomes
        // its decimal text.
        const auto r = MessageSearchResult::fromJson(obj(R"({
            "id": 5.9, "content": 42, "other_user_id": "8", "other_user_name": "Bo",
            "user": {"name": "ignored-when-other_user-present"},
            "other_user": {"avatar_url": "/b"}})"));
        QCOMPARE(r.messageId, 5); // a real number is truncated
        QCOMPARE(r.content, QString("42"));
        QCOMPARE(r.otherUserId, std::optional<qint64>(8));
        QCOMPARE(r.otherUserName, std::optional<QString>("Bo"));
        QCOMPARE(r.otherUserAvatar, std::optional<QString>("/b"));

        const auto viaUser =
            MessageSearchResult::fromJson(obj(R"({"user": {"id": 2, "name": "Cy"}})"));
        QCOMPARE(viaUser.otherUserId, std::optional<qint64>(2));
        QCOMPARE(viaUser.title(), QString("Cy"));
    }

    void idsAreLenient_data() {
        // message_id falls back to id when it is null. A non-numeric string or an object gives 0
        // instead of throwing.
        QTest::addColumn<QString>("json");
        QTest::addColumn<qint64>("messageId");
        QTest::newRow("string") << R"({"message_id": "12"})" << qint64(12);
        QTest::newRow("neither") << R"({"content": "x"})" << qint64(0);
        QTest::newRow("garbage") << R"({"message_id": "abc"})" << qint64(0);
        QTest::newRow("object") << R"({"message_id": {}})" << qint64(0);
        QTest::newRow("falls back to id") << R"({"message_id": null, "id": 4})" << qint64(4);
    }
    void idsAreLenient() {
        QFETCH(QString, json);
        QFETCH(qint64, messageId);
        QCOMPARE(MessageSearchResult::fromJson(obj(json)).messageId, messageId);
    }

    void groupHits_data() {
        // Any of group_name, type "group", a group object or group_id marks a group. The title
        // takes the group name, a whitespace-only name falls back to "Group", and a direct hit
        // with no other-user name gets "Conversation".
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("isGroup");
        QTest::addColumn<QString>("title");
        QTest::newRow("group_name only") << R"({"group_name": "Ops"})" << true << "Ops";
        QTest::newRow("blank group name") << R"({"group_name": "  "})" << true << "Group";
        QTest::newRow("type") << R"({"type": "group"})" << true << "Group";
        QTest::newRow("group object")
            << R"({"group": {"id": "3", "name": "Dev"}})" << true << "Dev";
        QTest::newRow("group_id") << R"({"group_id": 3})" << true << "Group";
        QTest::newRow("direct without name")
            << R"({"conversation_type": "direct"})" << false << "Conversation";
    }
    void groupHits() {
        QFETCH(QString, json);
        QFETCH(bool, isGroup);
        QFETCH(QString, title);
        const auto r = MessageSearchResult::fromJson(obj(json));
        QCOMPARE(r.isGroup, isGroup);
        QCOMPARE(r.title(), title);
    }

    void groupIdFromObjectOrFlat() {
        // The id inside the group object, where a digit string is accepted, is preferred. The flat
        // group_id is used when the object has none.
        QCOMPARE(MessageSearchResult::fromJson(obj(R"({"group": {"id": "3"}})")).groupId,
                 std::optional<qint64>(3));
        QCOMPARE(MessageSearchResult::fromJson(obj(R"({"group": {}, "group_id": 9})")).groupId,
                 std::optional<qint64>(9));
    }

    void previewOfAttachments_data() {
        // Content with any non-whitespace is returned untrimmed. Otherwise the preview is a fixed
        // label for file, image or video media, and any other type gives an empty string.
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("preview");
        QTest::newRow("untrimmed text") << R"({"content": " hi "})"
                                        << " hi ";
        QTest::newRow("file") << R"({"content": "", "media_type": "file"})"
                              << "📎 File";
        QTest::newRow("image") << R"({"content": "  ", "media_type": "image"})"
                               << "📷 Photo";
        QTest::newRow("video") << R"({"media_type": "video"})"
                               << "🎬 Video";
        QTest::newRow("other") << R"({"media_type": "link"})"
                               << "";
    }
    void previewOfAttachments() {
        QFETCH(QString, json);
        QFETCH(QString, preview);
        QCOMPARE(MessageSearchResult::fromJson(obj(json)).preview(), preview);
    }

    void wrongShapesFail_data() {
        // Ids are lenient but shapes are not: an object given as text or a number, or a non-text
        // media_type, throws.
        QTest::addColumn<QString>("json");
        QTest::newRow("other_user text") << R"({"other_user": "x"})";
        QTest::newRow("user text") << R"({"user": 3})";
        QTest::newRow("group text") << R"({"group": "Ops"})";
        QTest::newRow("media_type number") << R"({"media_type": 1})";
    }
    void wrongShapesFail() {
        QFETCH(QString, json);
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, MessageSearchResult::fromJson(obj(json)));
    }

    void sharedMedia() {
        // (An address with "//" stays out of raw strings: moc misreads them as comments.)
        const auto item = SharedMediaItem::fromJson(
            obj(R"({"message_id": "x", "media_url": "/m/a.png", "url": "/other",)"
                R"( "media_name": "a.png", "media_type": "image", "created_at": "t"})"));
        QCOMPARE(item.url, std::optional<QString>("/m/a.png"));
        QCOMPARE(item.resolvedUrl(), QString("https://chat.example.com/m/a.png"));
        QCOMPARE(item.mediaName, std::optional<QString>("a.png"));

        // An absolute url is returned unchanged, while an empty or missing url resolves to an
        // empty string.
        const auto link =
            SharedMediaItem::fromJson(obj("{\"url\": \"https://x.io\", \"content\": \"c\"}"));
        QCOMPARE(link.resolvedUrl(), QString("https://x.io"));
        QCOMPARE(link.content, std::optional<QString>("c"));
        QCOMPARE(SharedMediaItem::fromJson(obj(R"({"url": ""})")).resolvedUrl(), QString());
        QCOMPARE(SharedMediaItem::fromJson({}).resolvedUrl(), QString());

        // Mistyped media_type, created_at or url throw JsonTypeError.
        QVERIFY_THROWS_EXCEPTION(JsonTypeError,
                                 SharedMediaItem::fromJson(obj(R"({"media_type": 1})")));
        QVERIFY_THROWS_EXCEPTION(JsonTypeError,
                                 SharedMediaItem::fromJson(obj(R"({"created_at": 1})")));
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, SharedMediaItem::fromJson(obj(R"({"url": 1})")));
    }
};

QTEST_GUILESS_MAIN(TestMessageSearch)
#include "tst_message_search.moc"
