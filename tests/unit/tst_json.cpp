/*
 * Unit tests for the json helpers: typed field reads that fall back to a default for absent or
 * null keys, a JsonTypeError carrying the key when a present value has the wrong type, exact
 * 64-bit integer reads, the lenient integer conversion, the insertion-ordered writer, and parsing
 * that accepts only objects. The data-driven slots pair a _data method, which adds named rows,
 * with a test that fetches each row's columns.
 */
#include "core/json.h"

#include <QJsonDocument>
#include <QtTest>

using namespace selvarin;

namespace {
// Dereferences the parse result directly, so it is only given object literals.
QJsonObject obj(const char* text) {
    return *json::parseObject(QByteArray(text));
}
} // namespace

class TestJson : public QObject {
    Q_OBJECT
private slots:
    // A key present with null is treated like a missing key: scalar readers give the default,
    // optional readers give nothing and array gives an empty list.
    void absentAndNullTakeTheDefault() {
        const QJsonObject o = obj(R"({"a": null})");
        QCOMPARE(json::text(o, "a", "d"), QString("d"));
        QCOMPARE(json::text(o, "missing", "d"), QString("d"));
        QCOMPARE(json::integer(o, "a", 7), 7);
        QCOMPARE(json::boolean(o, "a", true), true);
        QVERIFY(!json::optText(o, "a"));
        QVERIFY(!json::optObject(o, "a"));
        QVERIFY(json::array(o, "a").isEmpty());
    }

    // Each row puts one JSON type under "k" and asks expect for a different kind; the kind travels
    // as an int column and is cast back in the test.
    void wrongTypeThrowsNamingTheKey_data() {
        QTest::addColumn<QByteArray>("doc");
        QTest::addColumn<int>("kind");
        QTest::newRow("text given number") << QByteArray(R"({"k": 1})") << int(json::Kind::Text);
        QTest::newRow("int given text") << QByteArray(R"({"k": "1"})") << int(json::Kind::Integer);
        // A real such as 1.5 is not accepted as an Integer kind.
        QTest::newRow("int given real") << QByteArray(R"({"k": 1.5})") << int(json::Kind::Integer);
        QTest::newRow("bool given text")
            << QByteArray(R"({"k": "yes"})") << int(json::Kind::Boolean);
        QTest::newRow("object given list") << QByteArray(R"({"k": []})") << int(json::Kind::Object);
        QTest::newRow("list given object") << QByteArray(R"({"k": {}})") << int(json::Kind::Array);
    }
    void wrongTypeThrowsNamingTheKey() {
        QFETCH(QByteArray, doc);
        QFETCH(int, kind);
        try {
            // Reaching QFAIL means expect accepted the value; only JsonTypeError is caught, so any
            // other exception escapes the slot.
            json::expect(*json::parseObject(doc), "k", json::Kind(kind));
            QFAIL("no error");
        } catch (const JsonTypeError& e) {
            QCOMPARE(e.key(), QString("k"));
        }
    }

    void integersReadExactly() {
        // The value under "c" is beyond 32-bit range, so integer must return a 64-bit result
        // without rounding it.
        const QJsonObject o = obj(R"({"a": 42, "b": -3, "c": 9007199254740991})");
        QCOMPARE(json::integer(o, "a"), 42);
        QCOMPARE(json::integer(o, "b"), -3);
        QCOMPARE(json::integer(o, "c"), 9007199254740991LL);
    }

    // Numbers and numeric text convert, and reals are truncated toward zero (5.9 gives 5, -5.9
    // gives -5); words, bools, null and objects give no value.
    void lenientIntegers_data() {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("present");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("int") << QJsonValue(12) << true << qint64(12);
        QTest::newRow("numeric text") << QJsonValue("34") << true << qint64(34);
        QTest::newRow("real truncated") << QJsonValue(5.9) << true << qint64(5);
        QTest::newRow("negative real toward zero") << QJsonValue(-5.9) << true << qint64(-5);
        QTest::newRow("word") << QJsonValue("abc") << false << qint64(0);
        QTest::newRow("bool") << QJsonValue(true) << false << qint64(0);
        QTest::newRow("null") << QJsonValue() << false << qint64(0);
        QTest::newRow("object") << QJsonValue(QJsonObject()) << false << qint64(0);
    }
    void lenientIntegers() {
        QFETCH(QJsonValue, value);
        QFETCH(bool, present);
        QFETCH(qint64, expected);
        const auto got = json::lenientInt(value);
        QCOMPARE(bool(got), present);
        // The value is only read when one is present.
        if (present)
            QCOMPARE(*got, expected);
    }

    void orderedWriterKeepsInsertionOrderAndEscapes() {
        const QString text = OrderedJsonWriter()
                                 .add("action", "send_message")
                                 .add("content", "say \"hi\"\n")
                                 .add("receiver_id", 7)
                                 .add("flag", true)
                                 .toString();
        // Keys come out in the order they were added, not sorted as a QJsonObject would store
        // them; the quote and newline are escaped, and the integer and bool are unquoted.
        const QString expected = "{\"action\":\"send_message\",\"content\":\"say \\\"hi\\\"\\n\","
                                 "\"receiver_id\":7,\"flag\":true}";
        QCOMPARE(text, expected);
        // Round-trips the output through Qt's parser to show it is a valid object.
        QVERIFY(QJsonDocument::fromJson(text.toUtf8()).isObject());
    }

    void parseObjectRejectsNonObjects() {
        QVERIFY(!json::parseObject("[1,2]"));
        QVERIFY(!json::parseObject("not json"));
        // An empty object still counts as a result, so it is not confused with a parse failure.
        QVERIFY(json::parseObject("{}"));
    }
};

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
