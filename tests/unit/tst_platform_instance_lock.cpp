/*
 * Tests the single-instance lock file and how the app's data and temp folders are chosen.
 * InstanceLock::acquire returns a lock in one of three states: Acquired, HeldElsewhere when
 * another open holds the lock, or Unavailable with an error when the file cannot be made. An
 * acquired lock writes the process id into the file, and assigning another lock to the variable
 * releases the old one. AppPaths::resolve takes the first usable folder from candidate lists, and
 * detect builds those candidates from environment variables before falling back to standard
 * folders.
 */
#include "platform/app_paths.h"
#include "platform/instance_lock.h"

#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>

using namespace selvarin;

namespace {

// Empty bytes when the file cannot be opened.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestInstanceLock : public QObject {
    Q_OBJECT
private slots:
    void oneHolderAtATimeAndThePidSurvivesALosingAttempt() {
        QTemporaryDir dir;
        const QString path = dir.filePath("instance.lock");
        {
            // An earlier run left a longer id behind: it must be replaced, not appended to.
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            // Longer than the pid written below, so any leftover tail would show in the
            // comparison.
            old.write("99999999999");
        }
        InstanceLock first = InstanceLock::acquire(path);
        QCOMPARE(first.state(), InstanceLock::State::Acquired);
        QVERIFY(first.error().isEmpty());
        const QByteArray pid = QByteArray::number(qint64(getpid()));
        // The file holds only this pid, in decimal digits.
        QCOMPARE(readAll(path), pid);

        // flock conflicts between separate opens even inside one process,
        // which is what a second launch does.
        InstanceLock second = InstanceLock::acquire(path);
        QCOMPARE(second.state(), InstanceLock::State::HeldElsewhere);
        // The losing attempt leaves the holder's pid in place.
        QCOMPARE(readAll(path), pid);

        first = InstanceLock::acquire(dir.filePath("other.lock")); // drops the first lock
        InstanceLock third = InstanceLock::acquire(path);
        // With the old lock released, the same path can be taken again.
        QCOMPARE(third.state(), InstanceLock::State::Acquired);
    }

    void aLockThatCannotBeMadeIsUnavailableNotHeld() {
        QTemporaryDir dir;
        QFile blocker(dir.filePath("file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // An empty path, a path in a missing folder and a path under a plain file must all fail to
        // create the lock.
        for (const QString& path : {QString(), dir.filePath("missing/instance.lock"),
                                    dir.filePath("file/instance.lock")}) {
            const InstanceLock lock = InstanceLock::acquire(path);
            QCOMPARE(lock.state(), InstanceLock::State::Unavailable);
            // Unavailable comes with an error text, unlike HeldElsewhere.
            QVERIFY(!lock.error().isEmpty());
        }
    }

    void foldersFallBackPastUnusableCandidates_data() {
        QTest::addColumn<QStringList>("candidates");
        QTest::addColumn<int>("expected"); // index into candidates, -1 for none
        // <tmp> is replaced by the temp folder in the test. file is a plain file there, so any
        // path under it is unusable, and an empty entry counts as unset.
        QTest::newRow("first usable") << QStringList{"<tmp>/a", "<tmp>/b"} << 0;
        QTest::newRow("under a file") << QStringList{"<tmp>/file/x", "<tmp>/b"} << 1;
        QTest::newRow("unset") << QStringList{"", "<tmp>/b"} << 1;
        QTest::newRow("none usable") << QStringList{"<tmp>/file/x", ""} << -1;
    }
    void foldersFallBackPastUnusableCandidates() {
        QFETCH(QStringList, candidates);
        QFETCH(int, expected);
        QTemporaryDir dir;
        QFile file(dir.filePath("file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        for (QString& c : candidates)
            c.replace("<tmp>", dir.path());
        // The same candidates serve both data and temp folders, so both results are checked
        // against one expected entry.
        const AppPaths paths = AppPaths::resolve(candidates, candidates);
        const QString want = expected < 0 ? QString() : candidates[expected];
        QCOMPARE(paths.localDataDir(), want);
        QCOMPARE(paths.tempDir(), want);
        // Lock and signal paths derive from the chosen folder and are empty when no folder is
        // usable.
        QCOMPARE(paths.lockFilePath(), want.isEmpty() ? QString() : want + "/instance.lock");
        QCOMPARE(paths.focusSignalPath(),
                 want.isEmpty() ? QString() : want + "/selvarin_focus.signal");
    }

    void detectUsesTheEnvironmentFirst() {
        QTemporaryDir dir;
        // These variables change the environment of the whole test process from here on.
        qputenv("HOME", dir.filePath("home").toLocal8Bit());
        qputenv("XDG_DATA_HOME", dir.filePath("data").toLocal8Bit());
        qputenv("TMPDIR", dir.filePath("tmp").toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", dir.filePath("runtime").toLocal8Bit());
        const AppPaths paths = AppPaths::detect();
        // The data folder is XDG_DATA_HOME plus the app's folder name.
        QCOMPARE(paths.localDataDir(), dir.filePath("data/Selvarin"));
        QCOMPARE(paths.tempDir(), dir.filePath("tmp"));

        // Without TMPDIR the per-user runtime folder beats the shared /tmp.
        qunsetenv("TMPDIR");
        QCOMPARE(AppPaths::detect().tempDir(), dir.filePath("runtime"));
        // TMPDIR is restored for the fallback checks below.
        qputenv("TMPDIR", dir.filePath("tmp").toLocal8Bit());

        // A relative or unusable value falls back to the standard folders.
        qputenv("XDG_DATA_HOME", "relative/path");
        // Points TMPDIR at a path that is created below as a plain file before detect runs.
        qputenv("TMPDIR", dir.filePath("tmp/file-not-dir").toLocal8Bit());
        QFile f(dir.filePath("tmp/file-not-dir"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        const AppPaths fallback = AppPaths::detect();
        // The relative XDG_DATA_HOME is ignored, so the data folder falls back to .local/share
        // under HOME.
        QCOMPARE(fallback.localDataDir(), dir.filePath("home/.local/share/Selvarin"));
        QVERIFY(!fallback.localDataDir().contains("relative/path"));
        // The unusable TMPDIR is skipped in favour of the runtime folder.
        QCOMPARE(fallback.tempDir(), dir.filePath("runtime"));
    }
};

QTEST_GUILESS_MAIN(TestInstanceLock)
#include "tst_platform_instance_lock.moc"
