/*
 * Tests that call-history and call-answer JSON objects are read into CallLog, CallInitiateResponse
 * and CallJoinResponse. Each test builds a QJsonObject, passes it through the type's fromJson, and
 * then either compares the resulting fields or catches the JsonTypeError and checks the key it
 * names. Two tests take their cases from table rows. No state is shared between tests.
 */
#include "core/json.h"
#include "models/call_log.h"

#include <QtTest>

using namespace selvarin;

class TestCallRecords : public QObject {
    Q_OBJECT
private slots:
    // A null duration, a missing key and zero all show "--:--". Minutes are not folded into hours:
    // 6000 s is 100 min and 0 s, so it shows "100:00". 125 s is 2 min 5 s, so it shows "02:05".
    void durationFormatted_data() {
        QTest::addColumn<QJsonValue>("duration");
        QTest::addColumn<QString>("text");
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << "--:--";
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << "--:--";
        QTest::newRow("0") << QJsonValue(0) << "--:--";
        QTest::newRow("59") << QJsonValue(59) << "00:59";
        QTest::newRow("125") << QJsonValue(125) << "02:05";
        QTest::newRow("3599") << QJsonValue(3599) << "59:59";
        QTest::newRow("6000") << QJsonValue(6000) << "100:00";
    }
    void durationFormatted() {
        QFETCH(QJsonValue, duration);
        QFETCH(QString, text);
        QJsonObject json{{"id", 1}};
        // The Undefined row leaves the key out entirely, so "missing" checks an absent field
        // rather than an explicit null.
        if (!duration.isUndefined())
            json.insert("duration", duration);
        QCOMPARE(CallLog::fromJson(json).durationFormatted(), text);
    }

    void callLogReadsWhatTheHistoryShows() {
        const CallLog log = CallLog::fromJson(
            {{"id", 7},
             {"room_name", "room-7"},
             {"status", "rejected"},
             {"direction", "outgoing"},
             {"other_user", QJsonObject{{"id", 9}, {"first_name", "Ada"}, {"last_name", "L"}}},
             {"duration", 42},
             {"started_at", "2026-01-15T10:00:00Z"},
             {"answered_at", QJsonValue::Null},
             {"ended_at", "2026-01-15T10:01:00Z"}});
        QCOMPARE(log.id, 7);
        // The status "rejected" must make isRejected true and isMissed false, and the direction
        // "outgoing" must make isOutgoing true.
        QVERIFY(log.isRejected() && !log.isMissed() && log.isOutgoing());
        QCOMPARE(log.otherUser.fullName(), QString("Ada L"));
        QCOMPARE(log.duration, std::optional<qint64>(42));

        // An empty object must parse without throwing and give defaults: an empty status, a
        // default UserMini, and every status predicate false.
        const CallLog empty = CallLog::fromJson({});
        QCOMPARE(empty.status, QString());
        QVERIFY(!empty.isMissed() && !empty.isRejected() && !empty.isOutgoing());
        QCOMPARE(empty.otherUser, UserMini());
    }

    // Fields that are not kept are still checked: a wrong type fails the entry.
    void callLogRefusesMistypedFields_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("id") << "id" << QJsonValue("7");
        QTest::newRow("room_name") << "room_name" << QJsonValue(3);
        QTest::newRow("status") << "status" << QJsonValue(true);
        QTest::newRow("other_user") << "other_user" << QJsonValue("Ada");
        QTest::newRow("duration") << "duration" << QJsonValue("65");
        QTest::newRow("started_at") << "started_at" << QJsonValue(12);
        QTest::newRow("answered_at") << "answered_at" << QJsonValue(QJsonObject());
        QTest::newRow("ended_at") << "ended_at" << QJsonValue(false);
    }
    void callLogRefusesMistypedFields() {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        try {
            // The object holds only the mistyped key, so the JsonTypeError has to name exactly
            // that key.
            CallLog::fromJson({{key, value}});
            // Reached only when fromJson returns normally. An exception of any other type is not
            // caught here and fails the test as well.
            QFAIL("accepted a mistyped field");
        } catch (const JsonTypeError& e) {
            QCOMPARE(e.key(), key);
        }
    }

    void initiateAndJoinAnswers() {
        const auto initiated = CallInitiateResponse::fromJson(
            {{"token", "t"},
             {"room_name", "room-1"},
             {"livekit_url", "wss://m"},
             {"call_id", 5},
             {"callee", QJsonObject{{"id", 9}, {"first_name", "Ada"}}}});
        QCOMPARE(initiated.token, QString("t"));
        QCOMPARE(initiated.roomName, QString("room-1"));
        QCOMPARE(initiated.livekitUrl, QString("wss://m"));
        QCOMPARE(initiated.callId, 5);
        QCOMPARE(initiated.callee.firstName, QString("Ada"));

        // Missing fields fall back to defaults: call id 0, an empty token and a default callee.
        const auto bare = CallInitiateResponse::fromJson({});
        QCOMPARE(bare.callId, 0);
        QCOMPARE(bare.token, QString());
        QCOMPARE(bare.callee, UserMini());

        const auto joined =
            CallJoinResponse::fromJson({{"token", "j"}, {"livekit_url", "wss://m"}});
        QCOMPARE(joined.token, QString("j"));
        QCOMPARE(joined.livekitUrl, QString("wss://m"));

        // A numeric field given as the string "5" is refused, not converted.
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, CallInitiateResponse::fromJson({{"call_id", "5"}}));
        // The join answer's room, call id and other user are checked, not kept.
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, CallJoinResponse::fromJson({{"call_id", "5"}}));
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, CallJoinResponse::fromJson({{"room_name", 1}}));
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, CallJoinResponse::fromJson({{"other_user", 1}}));
    }
};

QTEST_GUILESS_MAIN(TestCallRecords)
#include "tst_call_records.moc"
