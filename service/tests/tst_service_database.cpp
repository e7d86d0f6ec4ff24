/*
 * Checks the Database wrapper over SQLite. It covers how Qt values are bound and read back; what
 * insert, exec, one, scalar and changes answer on success, conflict, error or no rows; and how
 * nested begin and commit calls map onto one real transaction. Each test opens a fresh Database on
 * the same file in a temporary directory, so init creates the table only if it is absent and then
 * empties it.
 */
#include "database.h"

#include <QTemporaryDir>
#include <QTest>

// The storage layer under every store: how values travel to SQLite and back, what a failed or
// empty statement answers, and how nested transactions reach the database.
class TestServiceDatabase : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Reopened by init for each test, while the file itself lives on in dir across tests.
    std::unique_ptr<Database> db;

private slots:
    void init() {
        db = std::make_unique<Database>(dir.filePath("t.db"));
        QString error;
        QVERIFY2(db->open(&error), qPrintable(error));
        QVERIFY(db->exec("CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, v, "
                         "k TEXT UNIQUE)"));
        // Rows from the previous test remain in the shared file, so the table is cleared first.
        QVERIFY(db->exec("DELETE FROM t"));
    }
    void cleanup() { db.reset(); }

    void valuesRoundTrip_data() {
        QTest::addColumn<QVariant>("in");
        QTest::addColumn<QVariant>("out");
        QTest::addColumn<QString>("sqlType");
        QTest::newRow("missing is NULL") << QVariant() << QVariant() << "null";
        // A null QString is stored as empty text, not as NULL.
        QTest::newRow("unset text is empty text")
            << QVariant(QString()) << QVariant(QString("")) << "text";
        QTest::newRow("text") << QVariant(QString("Zoë ✓ 😀")) << QVariant(QString("Zoë ✓ 😀"))
                              << "text";
        QTest::newRow("int64") << QVariant(qint64(1) << 40) << QVariant(qlonglong(1) << 40)
                               << "integer";
        QTest::newRow("int") << QVariant(-7) << QVariant(qlonglong(-7)) << "integer";
        // SQLite has no boolean storage class, so true comes back as integer 1.
        QTest::newRow("bool") << QVariant(true) << QVariant(qlonglong(1)) << "integer";
        QTest::newRow("double") << QVariant(2.5) << QVariant(2.5) << "real";
        QTest::newRow("bytes with a zero")
            << QVariant(QByteArray("a\0b", 3)) << QVariant(QByteArray("a\0b", 3)) << "blob";
    }
    void valuesRoundTrip() {
        QFETCH(QVariant, in);
        QFETCH(QVariant, out);
        QFETCH(QString, sqlType);
        const qint64 id = db->insert("INSERT INTO t (v) VALUES (?)", {in});
        QVERIFY(id > 0);
        const auto row = db->one("SELECT v, typeof(v) AS type FROM t WHERE id = ?", {id});
        QVERIFY(row);
        QCOMPARE(row->value("type").toString(), sqlType);
        QCOMPARE(row->value("v"), out);
        // The value read back must be null exactly in the row whose expected value is missing.
        QCOMPARE(row->value("v").isNull(), !out.isValid());
    }

    void statementsAnswerWhatTheyDid() {
        QVERIFY(db->insert("INSERT INTO t (v, k) VALUES (1, 'a')") > 0);
        QCOMPARE(db->changes(), 1);
        // A skipped insert answers no id, not the previous one.
        QCOMPARE(db->insert("INSERT INTO t (v, k) VALUES (2, 'a') ON CONFLICT (k) DO NOTHING"), 0);
        QCOMPARE(db->changes(), 0);
        QVERIFY(!db->exec("INSERT INTO t (v, k) VALUES (3, 'a')"));
        QCOMPARE(db->changes(), 0);
        QVERIFY(!db->exec("SELECT * FROM no_such_table"));
        // A string holding more than one statement is refused.
        QVERIFY(!db->exec("SELECT 1; SELECT 2"));
        // A placeholder left without a bound value makes the statement fail.
        QVERIFY(!db->exec("SELECT ?", {}));
        QVERIFY(db->exec("UPDATE t SET v = v + 1"));
        // Only the row with k = 'a' exists, so one row changes and its v goes from 1 to 2.
        QCOMPARE(db->changes(), 1);
        QVERIFY(!db->one("SELECT * FROM t WHERE k = 'none'"));
        QVERIFY(!db->scalar("SELECT v FROM t WHERE k = 'none'").isValid());
        QCOMPARE(db->scalar("SELECT v FROM t WHERE k = 'a'").toInt(), 2);
        // A statement left after its first row must not keep the next run from binding anew.
        QVERIFY(db->insert("INSERT INTO t (v, k) VALUES (5, 'b')") > 0);
        // With rows a (v 2) and b (v 5), binding 0 picks a and binding 3 picks b; the second call
        // reuses the same SQL and must bind the new value.
        QCOMPARE(db->scalar("SELECT k FROM t WHERE v >= ? ORDER BY v", {0}).toString(), "a");
        QCOMPARE(db->scalar("SELECT k FROM t WHERE v >= ? ORDER BY v", {3}).toString(), "b");
        QCOMPARE(db->all("SELECT k FROM t ORDER BY v").size(), 2);
    }

    void nestedTransactionsCommitOnceAndRollBackWhole() {
        // A second connection to the same file sees only committed data.
        Database other(dir.filePath("t.db"));
        QString error;
        QVERIFY(other.open(&error));
        auto seen = [&] { return other.scalar("SELECT COUNT(*) FROM t").toInt(); };

        QVERIFY(db->begin());
        QVERIFY(db->begin());
        db->insert("INSERT INTO t (v) VALUES (1)");
        QVERIFY(db->commit());
        QCOMPARE(seen(), 0); // still inside the outer transaction
        QVERIFY(db->commit());
        QCOMPARE(seen(), 1);

        QVERIFY(db->begin());
        QVERIFY(db->begin());
        db->insert("INSERT INTO t (v) VALUES (2)");
        // A rollback at the inner level undoes the outer transaction as well, taking away the row
        // with v 2.
        db->rollback();
        QVERIFY(!db->commit()); // nothing is open any more
        QCOMPARE(seen(), 1);
        QCOMPARE(db->scalar("SELECT COUNT(*) FROM t").toInt(), 1);
    }
};

QTEST_GUILESS_MAIN(TestServiceDatabase)
#include "tst_service_database.moc"
