/*
 * Checks the clock and randomness helpers. FakeClock fires timers in virtual time as advance moves
 * it forward, and dropping a Timer handle cancels its timer. SystemClock is driven by the real Qt
 * event loop, which the QTRY macros spin. SeededRandom gives repeatable values for uuidV4 and
 * nextInt.
 */
#include "core/clock.h"
#include "core/random.h"
#include "support/fake_clock.h"

#include <QRegularExpression>
#include <QSet>
#include <QtTest>

using namespace selvarin;
using namespace std::chrono_literals;

class TestClock : public QObject {
    Q_OBJECT
private slots:
    // Timers due at the same instant fire in the order they were scheduled (b before c). Each
    // callback sees nowMs at its own due time, not at the end of the advance.
    void fakeClockFiresDueTimersInOrder() {
        test::FakeClock clock;
        QStringList fired;
        const qint64 start = clock.nowMs();
        QList<qint64> at;
        Timer a = clock.singleShot(300ms, [&] {
            fired << "a";
            at << clock.nowMs() - start;
        });
        Timer b = clock.singleShot(100ms, [&] {
            fired << "b";
            at << clock.nowMs() - start;
        });
        Timer c = clock.singleShot(100ms, [&] {
            fired << "c";
            at << clock.nowMs() - start;
        });
        clock.advance(99ms);
        QVERIFY(fired.isEmpty());
        // Moving from 99 ms to 1099 ms passes both the 100 ms and 300 ms deadlines in a single
        // call.
        clock.advance(1s);
        QCOMPARE(fired, QStringList({"b", "c", "a"}));
        QCOMPARE(at, QList<qint64>({100, 100, 300}));
        QCOMPARE(clock.nowMs() - start, 1099);
        QVERIFY(!a->isActive());
    }

    void periodicTimerRepeatsUntilCancelled() {
        test::FakeClock clock;
        int ticks = 0;
        // A 15-second period over 60 seconds fires at 15, 30, 45 and 60 s, which is four ticks.
        // Nothing fires after cancel.
        Timer t = clock.periodic(15s, [&] { ++ticks; });
        clock.advance(60s);
        QCOMPARE(ticks, 4);
        t->cancel();
        clock.advance(60s);
        QCOMPARE(ticks, 4);
    }

    // Destroying the handle inside the block both cancels the timer and removes it from the
    // pending set.
    void droppingTheHandleCancels() {
        test::FakeClock clock;
        int ticks = 0;
        {
            Timer t = clock.singleShot(1s, [&] { ++ticks; });
        }
        clock.advance(2s);
        QCOMPARE(ticks, 0);
        QCOMPARE(clock.pendingTimers(), 0);
    }

    // During an advance, a callback may cancel a timer that is still due and schedule a new one.
    // Here the new one is due at 20 ms, inside the same 100 ms advance, so it fires while the
    // victim never does.
    void callbackMayScheduleAndCancel() {
        test::FakeClock clock;
        QStringList fired;
        Timer later;
        Timer victim = clock.singleShot(50ms, [&] { fired << "victim"; });
        Timer first = clock.singleShot(10ms, [&] {
            fired << "first";
            victim.reset();
            later = clock.singleShot(10ms, [&] { fired << "later"; });
        });
        clock.advance(100ms);
        QCOMPARE(fired, QStringList({"first", "later"}));
    }

    void systemClockSingleShotFiresOnEventLoop() {
        SystemClock clock;
        bool fired = false;
        Timer t = clock.singleShot(5ms, [&] { fired = true; });
        QTRY_VERIFY_WITH_TIMEOUT(fired, 2000);
        QVERIFY(!t->isActive());
        // A callback that drops its own timer must be safe.
        Timer self;
        int runs = 0;
        // The periodic callback drops its own handle on the first run, so it must run exactly
        // once, even after a further 20 ms of event-loop time.
        self = clock.periodic(1ms, [&] {
            ++runs;
            self.reset();
        });
        QTRY_COMPARE_WITH_TIMEOUT(runs, 1, 2000);
        QTest::qWait(20);
        QCOMPARE(runs, 1);
    }

    void uuidV4HasVersionAndVariant() {
        // The fixed seed makes the 200 ids repeatable. The pattern demands version digit 4 and a
        // variant digit of 8, 9, a or b, and all 200 must be distinct.
        SeededRandom random(42);
        QSet<QString> seen;
        const QRegularExpression shape(
            "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
        for (int i = 0; i < 200; ++i) {
            const QString id = uuidV4(random);
            QVERIFY2(shape.match(id).hasMatch(), qPrintable(id));
            seen.insert(id);
        }
        QCOMPARE(seen.size(), 200);
    }

    void nextIntStaysInBounds() {
        SeededRandom random(7);
        QSet<int> values;
        for (int i = 0; i < 2000; ++i) {
            // nextInt(5) stays within [0, 5), and 2000 draws must hit all five values. A bound of
            // 0 returns 0.
            const int v = random.nextInt(5);
            QVERIFY(v >= 0 && v < 5);
            values.insert(v);
        }
        QCOMPARE(values.size(), 5);
        QCOMPARE(random.nextInt(0), 0);
    }
};

QTEST_GUILESS_MAIN(TestClock)
#include "tst_clock.moc"
