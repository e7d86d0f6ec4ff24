/*
 * Checks how PreferencesStore persists to its JSON file. Typed values written by one store are
 * read back by a fresh store on the same path after load(). A key holding another JSON kind reads
 * as absent. A file that does not parse is renamed aside with its bytes intact, and the next write
 * recreates the original path. A failed write still keeps the value in memory. Each test calls
 * load() before use and works inside a QTemporaryDir, so its files are removed afterwards.
 */
#include "services/preferences_store.h"
#include "support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace selvarin;

class TestPreferencesStore : public QObject {
    Q_OBJECT
private slots:
    void valuesSurviveAReload() {
        QTemporaryDir dir;
        // The "sub" folder does not exist yet, so the first successful write must create the
        // parent directory.
        const QString path = dir.filePath("sub/prefs.json");
        {
            PreferencesStore store(path);
            store.load();
            QVERIFY(store.setBool("b", false));
            // This value needs more than 32 bits but is still below 2^53, so it checks that
            // integers keep their full 64-bit width through the file.
            QVERIFY(store.setInt("i", 1234567890123LL));
            // Non-ASCII text must come back unchanged after being written and read again.
            QVERIFY(store.setString("s", "héllo"));
            QVERIFY(store.setStringList("l", {"12", "x"}));
        }
        // The first store has gone out of scope here, so every value below is read from disk, not
        // from memory.
        PreferencesStore again(path);
        again.load();
        QCOMPARE(again.getBool("b"), std::optional<bool>(false));
        QCOMPARE(again.getInt("i"), std::optional<qint64>(1234567890123LL));
        QCOMPARE(again.getString("s"), std::optional<QString>("héllo"));
        QCOMPARE(again.getStringList("l"), std::optional<QStringList>({"12", "x"}));
        // A missing key reads as nullopt, not as false.
        QVERIFY(!again.getBool("missing"));
    }

    void valueOfAnotherKindReadsAsAbsent() {
        QTemporaryDir dir;
        PreferencesStore store(dir.filePath("p.json"));
        store.load();
        // The text "true" is only a string: the bool, int and list readers all reject it instead
        // of converting it.
        store.setString("k", "true");
        QVERIFY(!store.getBool("k"));
        QVERIFY(!store.getInt("k"));
        QVERIFY(!store.getStringList("k"));
        store.setBool("b", true);
        QVERIFY(!store.getString("b"));
        QFile f(dir.filePath("mixed.json"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A list containing the number 1 is not a string list, and 1.5 is a real number, not an
        // int, so both read as absent.
        f.write(R"({"list": ["a", 1], "real": 1.5})");
        f.close();
        PreferencesStore mixed(dir.filePath("mixed.json"));
        mixed.load();
        QVERIFY(!mixed.getStringList("list"));
        QVERIFY(!mixed.getInt("real"));
    }

    void removeDeletesTheKeyOnDisk() {
        QTemporaryDir dir;
        PreferencesStore store(dir.filePath("p.json"));
        store.load();
        store.setString("a", "1");
        store.setString("b", "2");
        // remove returns true only after rewriting the file; the second store proves "a" is gone
        // from disk and "b" is untouched.
        QVERIFY(store.remove("a"));
        PreferencesStore again(dir.filePath("p.json"));
        again.load();
        QVERIFY(!again.contains("a"));
        QCOMPARE(again.getString("b"), std::optional<QString>("2"));
    }

    void damagedFileIsMovedAsideNotOverwritten() {
        QTemporaryDir dir;
        const QString path = dir.filePath("p.json");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{ this is not json");
        f.close();

        test::LogCapture log;
        PreferencesStore store(path);
        store.load();
        QVERIFY(!store.contains("anything"));
        // The problem is reported through the log rather than by throwing, and the store starts
        // out empty.
        QVERIFY(log.contains("damaged"));
        // Exactly one renamed copy is made, with its suffix after "damaged-"; its bytes must equal
        // the original text.
        const QStringList aside = QDir(dir.path()).entryList({"p.json.damaged-*"});
        QCOMPARE(aside.size(), 1);
        QFile kept(dir.filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("{ this is not json"));

        // After setting the damaged file aside, a write succeeds and creates a fresh file at the
        // original path.
        QVERIFY(store.setBool("fresh", true));
        PreferencesStore again(path);
        again.load();
        QCOMPARE(again.getBool("fresh"), std::optional<bool>(true));
    }

    void unwritableFolderKeepsValueInMemory() {
        QTemporaryDir dir;
        // A regular file with the folder's name blocks creating the parent directory, so every
        // write to "notadir/p.json" fails.
        QFile blocker(dir.filePath("notadir"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        PreferencesStore store(dir.filePath("notadir/p.json"));
        store.load();
        // setString reports the failed write with false, but the value is still readable from
        // memory.
        QVERIFY(!store.setString("k", "v"));
        QCOMPARE(store.getString("k"), std::optional<QString>("v"));
    }
};

QTEST_GUILESS_MAIN(TestPreferencesStore)
#include "tst_preferences_store.moc"
