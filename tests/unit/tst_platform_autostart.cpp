/*
 * Checks the Linux autostart entry writer against a temporary config folder. XdgAutostart is given
 * a base folder and then set up with a name, a program and its arguments. enable writes a desktop
 * entry under autostart/ in that base, isEnabled checks for it, and disable removes it. execLine
 * builds the Exec value, quoting and escaping the program path so that the desktop splits it back
 * correctly, and refuses a path that holds a line break.
 */
#include "platform/linux/xdg_autostart.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace selvarin;

namespace {

// Returns empty text when the file cannot be opened, so a missing entry never equals a written
// one.
QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestAutostart : public QObject {
    Q_OBJECT
private slots:
    void enableWritesTheEntryAndDisableRemovesIt() {
        QTemporaryDir dir;
        XdgAutostart autostart(dir.path());
        autostart.setup("Selvarin", "/opt/selvarin/selvarin", {"--minimized"});
        // setup fixes the entry path as a lower-case .desktop file under autostart/ in the base
        // folder.
        QCOMPARE(autostart.entryPath(), dir.filePath("autostart/selvarin.desktop"));
        QVERIFY(!autostart.isEnabled());

        QVERIFY(autostart.enable());
        QVERIFY(autostart.isEnabled());
        const QString entry = readAll(autostart.entryPath());
        QVERIFY(entry.startsWith("[Desktop Entry]\n"));
        QVERIFY(entry.contains("\nType=Application\n"));
        QVERIFY(entry.contains("\nName=Selvarin\n"));
        QVERIFY(entry.contains("\nExec=/opt/selvarin/selvarin --minimized\n"));

        QVERIFY(autostart.enable()); // again at the next start: same entry
        QCOMPARE(readAll(autostart.entryPath()), entry);

        QVERIFY(autostart.disable());
        QVERIFY(!QFile::exists(autostart.entryPath()));
        QVERIFY(!autostart.isEnabled());
        QVERIFY(autostart.disable()); // nothing left to remove is fine
    }

    void enableFailsWithoutAUsableFolderOrSetup() {
        QTemporaryDir dir;
        // A plain file stands where the base folder should be, so the autostart folder cannot be
        // created under it.
        QFile blocker(dir.filePath("config"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        XdgAutostart blocked(dir.filePath("config"));
        blocked.setup("Selvarin", "/usr/bin/selvarin", {"--minimized"});
        QVERIFY(!blocked.enable());

        // Without setup there is no entry to write, so enable fails.
        XdgAutostart notSetUp(dir.path());
        QVERIFY(!notSetUp.enable());
        QVERIFY(!notSetUp.isEnabled());
    }

    void execLineQuotesWhatTheDesktopWouldSplit_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "/usr/bin/selvarin"
                               << "/usr/bin/selvarin --minimized";
        QTest::newRow("space") << "/home/a b/selvarin"
                               << "\"/home/a b/selvarin\" --minimized";
        // The percent sign is doubled because the desktop reads % as the start of a field code.
        QTest::newRow("percent") << "/opt/100%/selvarin"
                                 << "/opt/100%%/selvarin --minimized";
        // Inside quotes " ` $ \ take a backslash, and the entry's string
        // escaping then doubles every backslash.
        QTest::newRow("dollar") << "/opt/$x/s"
                                << "\"/opt/\\\\$x/s\" --minimized";
        QTest::newRow("quote") << "/opt/a\"b"
                               << "\"/opt/a\\\\\"b\" --minimized";
        // One backslash becomes four: escaped once inside the quotes, then doubled by the string
        // escaping.
        QTest::newRow("backslash") << "/opt/a\\b"
                                   << "\"/opt/a\\\\\\\\b\" --minimized";
    }
    void execLineQuotesWhatTheDesktopWouldSplit() {
        QFETCH(QString, program);
        QFETCH(QString, expected);
        QCOMPARE(XdgAutostart::execLine(program, {"--minimized"}), expected);
    }

    void aLineBreakInThePathIsRefused() {
        // An empty optional for a path with a line break, which would otherwise end the Exec key
        // early.
        QVERIFY(!XdgAutostart::execLine("/opt/a\nb/selvarin", {"--minimized"}));
        QTemporaryDir dir;
        XdgAutostart autostart(dir.path());
        autostart.setup("Selvarin", "/opt/a\nb/selvarin", {"--minimized"});
        QVERIFY(!autostart.enable());
        QVERIFY(!autostart.isEnabled());
    }
};

QTEST_GUILESS_MAIN(TestAutostart)
#include "tst_platform_autostart.moc"
