/*
 * Tests the outbox that keeps unsent chat messages in the preferences store, plus two file helpers
 * used for attachments. Run pairs a PreferencesStore with an OutboxService over one file and calls
 * load, then init, so several Runs in sequence on one path stand for restarts of the app. init
 * removes that file before each test. add and remove write through to the store at once, pending
 * lists are ordered by creation time, and setOwner drops a queue that belongs to another user id.
 */
#include "services/outbox_service.h"
#include "services/preference_keys.h"
#include "services/preferences_store.h"
#include "support/log_capture.h"
#include "utils/file_validation.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace selvarin;

namespace {

// Builds a direct message with no group and an optional reply target. The content is derived from
// the temp id, so items stay distinct.
OutboxItem dm(const QString& tempId, qint64 receiver, const QString& createdAt,
              std::optional<qint64> replyTo = {}) {
    return {tempId, "text " + tempId, receiver, std::nullopt, replyTo, createdAt};
}

// Group message: the receiver and reply target stay empty.
OutboxItem group(const QString& tempId, qint64 groupId, const QString& createdAt) {
    return {tempId, "text " + tempId, std::nullopt, groupId, std::nullopt, createdAt};
}

// Reduces items to their temp ids so that order checks compare short lists.
QStringList idsOf(const QList<OutboxItem>& items) {
    QStringList out;
    for (const auto& i : items)
        out.append(i.tempId);
    return out;
}

// A preferences file and the outbox on it, as one run of the app sees them.
struct Run {
    PreferencesStore prefs;
    // prefs is declared first, so it exists before outbox is given it.
    OutboxService outbox{prefs};
    // load must come before init, so the outbox reads what earlier runs stored.
    explicit Run(const QString& path) : prefs(path) {
        prefs.load();
        outbox.init();
    }
};

} // namespace

class TestOutbox : public QObject {
    Q_OBJECT
private:
    // One folder for the whole test class; every test reuses the same prefs path inside it.
    QTemporaryDir _dir;
    QString prefsPath() const { return _dir.filePath("prefs.json"); }

private slots:
    // Runs before every test function, so each test starts without stored preferences.
    void init() { QFile::remove(prefsPath()); }

    void persistedFormHasItsKeyOrder() {
        Run run(prefsPath());
        run.outbox.add(dm("a", 7, "2026-01-15T10:00:00.000", 41));
        run.outbox.add(group("b", 3, "2026-01-15T10:00:01.000"));
        // Items are written as one compact JSON array with keys in a fixed order and absent ids as
        // null; only the direct message has reply_to_id 41.
        const QString expected =
            R"([{"temp_id":"a","content":"text a","created_at":"2026-01-15T10:00:00.000",)"
            R"("receiver_id":7,"group_id":null,"reply_to_id":41},)"
            R"({"temp_id":"b","content":"text b","created_at":"2026-01-15T10:00:01.000",)"
            R"("receiver_id":null,"group_id":3,"reply_to_id":null}])";
        QCOMPARE(run.prefs.getString(prefkeys::outbox), std::optional<QString>(expected));
    }

    void restartSendsBothOldestFirst() {
        {
            Run first(prefsPath());
            // Added out of time order: the later message first.
            QVERIFY(first.outbox.add(dm("late", 8, "2026-01-15T10:05:00.000")));
            QVERIFY(first.outbox.add(dm("early", 9, "2026-01-15T10:01:00.000", 77)));
            // No orderly shutdown: the second run reads what add() left on disk.
        }
        Run second(prefsPath());
        // Sorted by created_at, so early comes first although it was added second.
        const auto pending = second.outbox.pendingForAnyDm();
        QCOMPARE(idsOf(pending), QStringList({"early", "late"}));
        // The whole item survives the round trip through the file, including reply target 77.
        QCOMPARE(pending[0], dm("early", 9, "2026-01-15T10:01:00.000", 77));
        QCOMPARE(pending[1].receiverId, std::optional<qint64>(8));
        // A missing reply target reads back empty, not as 0.
        QVERIFY(!pending[1].replyToId);
    }

    // Queued messages never leave under another user's session.
    void anotherUsersQueueIsDropped() {
        {
            Run first(prefsPath());
            // Added before any owner is set.
            first.outbox.add(dm("before-owners", 8, "1"));
            first.outbox.setOwner(5); // a queue from before owners: the first user's
            // Claiming the unowned queue keeps its item.
            QCOMPARE(idsOf(first.outbox.pending()), QStringList({"before-owners"}));
            first.outbox.add(dm("mine", 8, "2"));
        }
        Run second(prefsPath());
        second.outbox.setOwner(5);
        // The same owner after a restart keeps both items.
        QCOMPARE(second.outbox.pending().size(), 2);
        test::LogCapture log;
        // A different id drops both items and logs their count.
        second.outbox.setOwner(6);
        QVERIFY(second.outbox.isEmpty());
        QVERIFY(log.contains("Outbox of the previous user dropped: 2 messages"));
        // The drop was written to the file, so a fresh run starts empty.
        Run third(prefsPath());
        QVERIFY(third.outbox.isEmpty());
        third.outbox.add(dm("new", 8, "3"));
        // The item added before setOwner(6) is kept.
        third.outbox.setOwner(6);
        QCOMPARE(third.outbox.pending().size(), 1);
    }

    void addReplacesInPlaceAndRemovePersists() {
        Run run(prefsPath());
        run.outbox.add(dm("a", 1, "3"));
        run.outbox.add(dm("b", 1, "3"));
        auto changed = dm("a", 1, "3");
        changed.content = "edited";
        // Adding a temp id that is already queued replaces that item rather than appending a
        // second one.
        run.outbox.add(changed);
        QCOMPARE(idsOf(run.outbox.pending()), QStringList({"a", "b"})); // ties keep their place
        QCOMPARE(run.outbox.get("a")->content, QString("edited"));

        // remove reports whether an item was there; the second call finds nothing.
        QVERIFY(run.outbox.remove("a"));
        QVERIFY(!run.outbox.remove("a"));
        QVERIFY(!run.outbox.get("a"));
        // A fresh run shows that the removal was written.
        Run again(prefsPath());
        QCOMPARE(idsOf(again.outbox.pending()), QStringList({"b"}));
    }

    void removingNothingDoesNotWrite() {
        Run run(prefsPath());
        // Unreadable text is stored directly; removing an unknown id must leave it untouched,
        // which shows that nothing is written when nothing changes.
        run.prefs.setString(prefkeys::outbox, "not json");
        QVERIFY(!run.outbox.remove("missing"));
        QCOMPARE(run.prefs.getString(prefkeys::outbox), std::optional<QString>("not json"));
    }

    void filters() {
        Run run(prefsPath());
        run.outbox.add(dm("d2", 5, "2026-01-15T10:02:00.000"));
        run.outbox.add(group("g1", 3, "2026-01-15T10:01:00.000"));
        run.outbox.add(dm("d1", 6, "2026-01-15T10:00:00.000"));
        run.outbox.add(group("g2", 4, "2026-01-15T10:03:00.000"));
        // Every item is ordered by created_at, whatever its kind.
        QCOMPARE(idsOf(run.outbox.pending()), QStringList({"d1", "g1", "d2", "g2"}));
        QCOMPARE(idsOf(run.outbox.pendingForAnyDm()), QStringList({"d1", "d2"}));
        QCOMPARE(idsOf(run.outbox.pendingForAnyGroup()), QStringList({"g1", "g2"}));
        QCOMPARE(idsOf(run.outbox.pendingForDm(5)), QStringList({"d2"}));
        QCOMPARE(idsOf(run.outbox.pendingForGroup(3)), QStringList({"g1"}));
        // Only receiver 5 exists, as a direct message, and the group filter does not match it.
        QVERIFY(run.outbox.pendingForGroup(5).isEmpty());
    }

    void unreadableOutboxStartsEmpty_data() {
        QTest::addColumn<QString>("stored");
        // Each row breaks the stored form a different way: truncated JSON, an object instead of an
        // array, a non-object entry, a missing or numeric temp_id, and a receiver id given as
        // text.
        QTest::newRow("not json") << "[{\"temp_id\":";
        QTest::newRow("not a list") << R"({"temp_id":"a"})";
        QTest::newRow("entry not object") << R"([{"temp_id":"a"}, 5])";
        QTest::newRow("temp_id missing") << R"([{"temp_id":"a"}, {"content":"x"}])";
        QTest::newRow("temp_id number") << R"([{"temp_id":1}])";
        QTest::newRow("receiver text") << R"([{"temp_id":"a","receiver_id":"7"}])";
    }
    void unreadableOutboxStartsEmpty() {
        QFETCH(QString, stored);
        {
            // Written through a separate store that goes out of scope before the Run opens the
            // file.
            PreferencesStore prefs(prefsPath());
            prefs.load();
            prefs.setString(prefkeys::outbox, stored);
        }
        test::LogCapture log;
        Run run(prefsPath());
        QVERIFY(run.outbox.isEmpty()); // also what was read before the bad entry
        QVERIFY(log.contains("Outbox load failed (resetting): "));
        // Left for the next change to overwrite.
        QCOMPARE(run.prefs.getString(prefkeys::outbox), std::optional<QString>(stored));
        // The next add overwrites the bad text, so a fresh run reads only the new item.
        run.outbox.add(dm("n", 1, "t"));
        QCOMPARE(idsOf(Run(prefsPath()).outbox.pending()), QStringList({"n"}));
    }

    void defaultsOnLoad() {
        {
            PreferencesStore prefs(prefsPath());
            prefs.load();
            // Only temp_id and a null group_id are stored.
            prefs.setString(prefkeys::outbox, R"([{"temp_id":"a","group_id":null}])");
        }
        Run run(prefsPath());
        // Missing content and created_at load as empty strings, and missing ids as empty
        // optionals.
        QCOMPARE(run.outbox.get("a"),
                 std::optional<OutboxItem>(OutboxItem{"a", "", {}, {}, {}, ""}));
        // A preferences file that does not exist gives an empty outbox.
        Run empty(_dir.filePath("none.json"));
        QVERIFY(empty.outbox.isEmpty());
    }

    // The type check ignores case and takes the extension after the last dot of the name, behind a
    // backslash too. The size check allows exactly 2147483648 bytes and rejects one byte more.
    void validateFile_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");    // -1: the file does not exist
        QTest::addColumn<QString>("reason"); // empty: allowed
        QTest::newRow("capital EXE") << "setup.EXE" << qint64(1) << "File type .exe is not allowed";
        QTest::newRow("script") << "run.js" << qint64(-1) << "File type .js is not allowed";
        QTest::newRow("windows path")
            << "C:\\x.y\\tool.msi" << qint64(-1) << "File type .msi is not allowed";
        QTest::newRow("no dot") << "Makefile" << qint64(3) << "";
        QTest::newRow("exactly 2 GiB") << "big.bin" << qint64(2147483648LL) << "";
        QTest::newRow("one byte more")
            << "big.bin" << qint64(2147483649LL) << "File exceeds 2 GB limit";
        // A path with no file behind it is allowed.
        QTest::newRow("missing file") << "gone.pdf" << qint64(-1) << "";
    }
    void validateFile() {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        if (size >= 0) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(size)); // sparse: no 2 GiB written
        }
        // Allowed files give no reason, which value_or turns into the empty string the data uses.
        QCOMPARE(selvarin::validateFile(path).value_or(QString()), reason);
    }

    void mediaTypeFromTheName_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("type");
        // The type comes from the extension of the last path part in any case; no extension or an
        // unlisted one gives file, and a dot in a folder name does not count.
        QTest::newRow("photo") << "/home/a/Photo.JPG"
                               << "image";
        QTest::newRow("webp") << "x.webp"
                              << "image";
        QTest::newRow("video") << "C:\\v\\clip.MkV"
                               << "video";
        QTest::newRow("no dot") << "README"
                                << "file";
        QTest::newRow("dot in folder") << "/tmp/a.png/notes"
                                       << "file";
        QTest::newRow("pdf") << "doc.pdf"
                             << "file";
    }
    void mediaTypeFromTheName() {
        QFETCH(QString, path);
        QFETCH(QString, type);
        QCOMPARE(mediaTypeForPath(path), type);
    }
};

QTEST_GUILESS_MAIN(TestOutbox)
#include "tst_outbox.moc"
