/*
 * Tests withinMinutesOfNow and withinMinutesLocalOrIso against a clock fixed at 10:00 New York
 * time, which is 15:00 UTC. The table rows show that a server time counts as recent when it is
 * less than 300 seconds old, that text without a zone is read as UTC, and which ISO-like forms
 * parse. main sets the process time zone before anything runs, so the zone-less cases give the
 * same answer on every machine.
 */
#include "support/fake_clock.h"
#include "utils/time_window.h"

#include <QtTest>
#include <ctime>

using namespace selvarin;

namespace {
// 10:00 in New York is 15:00 UTC: a zone-less text read as local time instead
// of UTC would be five hours off.
const QDateTime kNowLocal(QDate(2026, 1, 15), QTime(10, 0));
} // namespace

class TestTimeWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // If the zone change did not reach kNowLocal, every row below would be measured from the
        // wrong instant.
        QCOMPARE(kNowLocal.toUTC().time(), QTime(15, 0)); // the zone took effect
    }

    void serviceTimes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("inside");
        // Now is 15:00:00 UTC: 14:55:01 is 299 s old and inside, while 14:55:00 is exactly 300 s
        // old and outside.
        QTest::newRow("299 s") << "2026-01-15T14:55:01Z" << true;
        QTest::newRow("300 s") << "2026-01-15T14:55:00Z" << false;
        QTest::newRow("299.5 s truncates") << "2026-01-15T14:55:00.500Z" << true;
        QTest::newRow("microseconds") << "2026-01-15T14:58:00.123456Z" << true;
        QTest::newRow("zone-less 4 min, as UTC") << "2026-01-15T14:56:00" << true;
        QTest::newRow("zone-less 6 min, as UTC") << "2026-01-15T14:54:00" << false;
        // Read as UTC this is just over five hours old; read as New York time it would be 14:58
        // UTC and wrongly inside.
        QTest::newRow("zone-less local reading would be inside") << "2026-01-15T09:58:00" << false;
        QTest::newRow("lower-case z") << "2026-01-15T14:58:00z" << true;
        // 20:28+05:30 is 14:58 UTC, two minutes old; 20:24+0530 would be 14:54 UTC, six minutes
        // old, so that row is false whether or not the form parses; 09:57-05:00 is 14:57 UTC.
        QTest::newRow("offset with colon") << "2026-01-15T20:28:00+05:30" << true;
        QTest::newRow("offset without colon") << "2026-01-15T20:24:00+0530" << false;
        QTest::newRow("negative offset") << "2026-01-15T09:57:00-05:00" << true;
        // A time nine hours ahead still counts as inside, so future times are accepted.
        QTest::newRow("future") << "2026-01-16T00:00:00Z" << true;
        // Surrounding whitespace is trimmed and a blank may replace the T; empty, blank and
        // unparsable text are never inside.
        QTest::newRow("padded") << "  2026-01-15T14:58:00Z \n" << true;
        QTest::newRow("blank between date and time") << "2026-01-15 14:58:00" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blank") << "   " << false;
        QTest::newRow("garbage") << "yesterday" << false;
    }
    void serviceTimes() {
        QFETCH(QString, text);
        QFETCH(bool, inside);
        test::FakeClock clock(kNowLocal);
        QCOMPARE(withinMinutesOfNow(text, clock), inside);
    }

    void clientTimeWinsWhenKnown() {
        test::FakeClock clock(kNowLocal);
        const QString freshServerTime = "2026-01-15T14:59:59Z";
        // A known client send time decides on its own: 300 s old is outside even though the server
        // text is only one second old.
        QVERIFY(withinMinutesLocalOrIso(kNowLocal.addSecs(-299), freshServerTime, clock));
        QVERIFY(!withinMinutesLocalOrIso(kNowLocal.addSecs(-300), freshServerTime, clock));
        // Just under 300 s, counted in milliseconds and with empty server text, is still inside.
        QVERIFY(withinMinutesLocalOrIso(kNowLocal.addMSecs(-299999), "", clock));
        // Without a client time the server text decides, with zone-less text read as UTC, so 14:54
        // is six minutes old and outside.
        QVERIFY(withinMinutesLocalOrIso(std::nullopt, freshServerTime, clock));
        QVERIFY(!withinMinutesLocalOrIso(std::nullopt, "2026-01-15T14:54:00", clock));
        // The window moves with the clock.
        const auto sent = clock.now();
        // 299 s after the send the time is inside; one more second makes it 300 s and outside.
        clock.advance(std::chrono::seconds(299));
        QVERIFY(withinMinutesLocalOrIso(sent, "", clock));
        clock.advance(std::chrono::seconds(1));
        QVERIFY(!withinMinutesLocalOrIso(sent, "", clock));
    }
};

int main(int argc, char** argv) {
    // Zone-less times must not depend on where the machine is.
    qputenv("TZ", "America/New_York");
    // TZ is set and tzset() called before QCoreApplication exists, so the C library has read the
    // new zone before any test runs.
    tzset();
    QCoreApplication app(argc, argv);
    TestTimeWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_time_window.moc"
