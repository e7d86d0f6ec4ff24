/*
 * Checks that AppNotification and AppUpdate read their fields from JSON. Missing or null fields
 * take defaults, while a field with the wrong JSON type throws JsonTypeError, even for fields the
 * record does not keep. The obj() helper parses literal text into a QJsonObject for each case.
 */
#include "core/json.h"
#include "models/app_notification.h"
#include "models/app_update.h"

#include <QtTest>

using namespace selvarin;

namespace {
// Dereferences the parse result unchecked, so each literal must be a valid JSON object.
QJsonObject obj(const char* text) {
    return *json::parseObject(QByteArray(text));
}
} // namespace

class TestAppRecords : public QObject {
    Q_OBJECT
private slots:
    void notificationReadsItsFieldsAndDefaults() {
        const auto n = AppNotification::fromJson(
            obj(R"({"id": 4, "title": "Hi", "body": "B", "is_read": true, "created_at": "t"})"));
        QCOMPARE(n.id, 4);
        QCOMPARE(n.title, QString("Hi"));
        QVERIFY(n.isRead);
        // A null title and missing id and is_read give an empty title, 0 and false.
        const auto empty = AppNotification::fromJson(obj(R"({"title": null})"));
        QCOMPARE(empty.id, 0);
        QCOMPARE(empty.title, QString());
        QVERIFY(!empty.isRead);
        // copyWith(true) gives a copy with isRead set.
        QVERIFY(empty.copyWith(true).isRead);
        // A quoted number for id is a type error, not a default.
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, AppNotification::fromJson(obj(R"({"id": "4"})")));
    }

    void updateAnswer() {
        const auto u = AppUpdate::fromJson(
            obj(R"({"update_available": true, "force_update": false, "latest_version": "1.0.30")"
                R"(, "latest_build": 31, "current_build": 26, "download_url": "https://x/s.sh")"
                R"(, "file_size": 1234, "file_size_mb": 12, "release_notes": "Fixes"})"));
        QVERIFY(u.updateAvailable);
        QCOMPARE(u.latestVersion, std::optional<QString>("1.0.30"));
        // An integer file_size_mb is read as a double, so 12 becomes 12.0; a fractional 1.5 is
        // kept as it is.
        QCOMPARE(u.fileSizeMb, 12.0);
        QCOMPARE(u.releaseNotes, QString("Fixes"));
        QCOMPARE(AppUpdate::fromJson(obj(R"({"file_size_mb": 1.5})")).fileSizeMb, 1.5);
        // A missing download_url leaves the optional empty.
        QVERIFY(!AppUpdate::fromJson(obj("{}")).downloadUrl);
        // Fields that are not kept must still have their type.
        QVERIFY_THROWS_EXCEPTION(JsonTypeError,
                                 AppUpdate::fromJson(obj(R"({"latest_build": "31"})")));
        // A number where a boolean is expected is refused, so 1 does not count as true.
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, AppUpdate::fromJson(obj(R"({"force_update": 1})")));
    }
};

QTEST_GUILESS_MAIN(TestAppRecords)
#include "tst_app_records.moc"
