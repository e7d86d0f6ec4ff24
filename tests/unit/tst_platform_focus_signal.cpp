#include "app/focus_signal_watcher.h"
#include "support/fake_clock.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace selvarin;

namespace {

struct Fixture {
    QTemporaryDir dir;
    test::FakeClock clock;
    int broughtForward = 0;
    FocusSignalWatcher watcher{clock, path(), [this] { ++broughtForward; }};

    QString path() const { return dir.filePath("selvarin_focus.signal"); }
    void write(const QByteArray& content) {
        QFile file(path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
};

} // namespace

class TestFocusSignal : public QObject {
    Q_OBJECT
private slots:
    void aSecondLaunchWritesTheTimeAsDigitsOnly() {
        QTemporaryDir dir;
        const QString path = dir.filePath("selvarin_focus.signal");
        FocusSignalWatcher::signalExistingInstance(path, 1765870000123);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("1765870000123"));
        file.close();
        FocusSignalWatcher::signalExistingInstance(path, 42); // replaces, never appends
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("42"));

        // A folder that cannot take the file: nothing thrown, nothing written.
        FocusSignalWatcher::signalExistingInstance(dir.filePath("missing/x.signal"), 1);
        FocusSignalWatcher::signalExistingInstance(QString(), 1);
        QVERIFY(!QFile::exists(dir.filePath("missing/x.signal")));
    }

    void theWatcherActsWithinASecondAndDeletesTheFile() {
        Fixture f;
        f.watcher.start();
        f.clock.advance(Millis(1000));
        QCOMPARE(f.broughtForward, 0);

        f.write("1000");
        f.clock.advance(Millis(999));
        QCOMPARE(f.broughtForward, 0);
        f.clock.advance(Millis(1));
        QCOMPARE(f.broughtForward, 1);
        QVERIFY(!QFile::exists(f.path()));
        QCOMPARE(f.watcher.lastSignal(), QString("1000"));

        f.write("2000"); // the next launch
        f.clock.advance(Millis(1000));
        QCOMPARE(f.broughtForward, 2);

        f.watcher.stop();
        f.write("3000");
        f.clock.advance(Millis(5000));
        QCOMPARE(f.broughtForward, 2);
    }

    void contentAlreadyActedOnIsLeftAlone() {
        Fixture f;
        f.watcher.start();
        f.write("1000");
        f.clock.advance(Millis(1000));
        f.write("1000"); // same content again (a delete that failed looks like this)
        f.clock.advance(Millis(3000));
        QCOMPARE(f.broughtForward, 1);
        QVERIFY(QFile::exists(f.path()));
    }

    // A second launch can write its signal before the first instance polls
    // (a double click while it starts): the file found at start still counts.
    void aLeftoverFileAtStartBringsTheWindowForward() {
        Fixture f;
        f.write("1234");
        f.watcher.start();
        f.clock.advance(Millis(1000));
        QCOMPARE(f.broughtForward, 1);
        QVERIFY(!QFile::exists(f.path()));

        f.write("5678"); // a later second launch works as usual
        f.clock.advance(Millis(1000));
        QCOMPARE(f.broughtForward, 2);
    }
};

QTEST_GUILESS_MAIN(TestFocusSignal)
#include "tst_platform_focus_signal.moc"
