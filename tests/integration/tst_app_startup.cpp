#include "app/main_window.h"
#include "app/startup.h"
#include "config/theme.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/title_bar.h"
#include "services/preference_keys.h"
#include "services/preferences_store.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace selvarin;

namespace {

struct Program;

class RecordingTitleBar final : public TitleBar {
public:
    QList<bool> calls;
    bool setDark(bool dark) override {
        calls << dark;
        return true;
    }
};

QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A private home for one run of the real program: its lock, temp and config
// folders never touch the user's, and no secret store is reachable.
struct ProgramHome {
    QTemporaryDir dir;

    ProgramHome() {
        for (const char* sub : {"home", "config", "data", "cache", "tmp", "runtime"})
            QDir(dir.path()).mkpath(sub);
        QFile::setPermissions(dir.filePath("runtime"), QFileDevice::ReadOwner |
                                                           QFileDevice::WriteOwner |
                                                           QFileDevice::ExeOwner);
    }
    QString lockPath() const { return dir.filePath("data/Selvarin/instance.lock"); }
    QString signalPath() const { return dir.filePath("tmp/selvarin_focus.signal"); }
    QString autostartPath() const { return dir.filePath("config/autostart/selvarin.desktop"); }

    std::unique_ptr<Program> start(const QStringList& args) const;
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir.filePath("home"));
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        env.insert("XDG_DATA_HOME", dir.filePath("data"));
        env.insert("XDG_CACHE_HOME", dir.filePath("cache"));
        env.insert("XDG_RUNTIME_DIR", dir.filePath("runtime"));
        env.insert("TMPDIR", dir.filePath("tmp"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QT_LOGGING_TO_CONSOLE", "1");
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/selvarin-test-bus");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        return env;
    }
};

// One run of the program with everything it logged so far; a run still going
// when the test ends is stopped through its own handle.
struct Program {
    QProcess process;
    QByteArray logged;

    ~Program() { stop(); }
    QByteArray log() {
        logged += process.readAllStandardError();
        return logged;
    }
    void stop() {
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished(5000);
    }
};

std::unique_ptr<Program> ProgramHome::start(const QStringList& args) const {
    auto program = std::make_unique<Program>();
    program->process.setProcessEnvironment(environment());
    program->process.start(SELVARIN_EXECUTABLE, args);
    return program;
}

} // namespace

class TestAppStartup : public QObject {
    Q_OBJECT
private slots:
    void minimizedFlagIsOneWholeArgument_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("minimized");
        QTest::newRow("given") << QStringList{"selvarin", "--minimized"} << true;
        QTest::newRow("among others") << QStringList{"selvarin", "-x", "--minimized"} << true;
        QTest::newRow("absent") << QStringList{"selvarin"} << false;
        QTest::newRow("with value") << QStringList{"selvarin", "--minimized=1"} << false;
        QTest::newRow("single dash") << QStringList{"selvarin", "-minimized"} << false;
        QTest::newRow("other case") << QStringList{"selvarin", "--Minimized"} << false;
    }
    void minimizedFlagIsOneWholeArgument() {
        QFETCH(QStringList, args);
        QFETCH(bool, minimized);
        QCOMPARE(Startup::hasMinimizedFlag(args), minimized);
    }

    void startupPreparesTheWindowAndRunsTheReadyStepAfterwards_data() {
        QTest::addColumn<int>("stored"); // -1 never stored, else the stored bool
        QTest::addColumn<bool>("minimized");
        QTest::addColumn<bool>("expectDark");
        QTest::newRow("never stored") << -1 << false << true;
        QTest::newRow("stored true") << 1 << false << true;
        QTest::newRow("stored false") << 0 << false << false;
        QTest::newRow("minimized") << -1 << true << true;
    }
    void startupPreparesTheWindowAndRunsTheReadyStepAfterwards() {
        QFETCH(int, stored);
        QFETCH(bool, minimized);
        QFETCH(bool, expectDark);
        QTemporaryDir dir;
        PreferencesStore prefs(dir.filePath("prefs.json"));
        prefs.load();
        if (stored >= 0)
            prefs.setBool(prefkeys::darkTitleBar, stored == 1);
        prefs.setBool(prefkeys::autoStart, false); // registered at every start regardless
        RecordingTitleBar titleBar;
        XdgAutostart autostart(dir.filePath("config"));
        QQuickWindow quick;
        quick.setTitle("something else");
        quick.setWindowStates(Qt::WindowMaximized);
        quick.resize(300, 200);
        MainWindow window(&quick);
        Startup startup(prefs, titleBar, autostart);
        QSignalSpy ready(&startup, &Startup::readyStepDone);

        startup.run(window, minimized, "/opt/selvarin/selvarin");

        // The options are in place before anything is shown.
        QCOMPARE(quick.title(), QString("Selvarin"));
        QCOMPARE(quick.size(), QSize(1280, 800));
        QCOMPARE(quick.minimumSize(), QSize(900, 600));
        QCOMPARE(quick.windowStates(), Qt::WindowNoState);
        QCOMPARE(quick.color(), Theme().background);
        QVERIFY(quick.flags().testFlag(Qt::Window));
        QVERIFY(!quick.flags().testFlag(Qt::FramelessWindowHint));
        // Centred; on a screen too small for it (offscreen has 800 x 600) the
        // title bar stays on screen instead. (Offscreen puts a frame around
        // the window, so the frame takes the place asked for.)
        const QRect area = quick.screen()->availableGeometry();
        QCOMPARE(quick.framePosition().x(), qMax(area.x(), area.x() + (area.width() - 1280) / 2));
        QCOMPARE(quick.framePosition().y(), qMax(area.y(), area.y() + (area.height() - 800) / 2));
        QVERIFY(window.preventClose());
        QVERIFY(readAll(dir.filePath("config/autostart/selvarin.desktop"))
                    .contains("\nExec=/opt/selvarin/selvarin --minimized\n"));
        // The ready step was not waited for: it has not run yet.
        QVERIFY(titleBar.calls.isEmpty());
        QVERIFY(!quick.isVisible());

        QVERIFY(ready.wait(5000));
        QCOMPARE(titleBar.calls, QList<bool>{expectDark});
        QCOMPARE(quick.isVisible(), !minimized);
    }

    void aCloseRequestLeavesTheWindowToItsHandler() {
        QQuickWindow quick;
        MainWindow window(&quick);
        QSignalSpy asked(&window, &MainWindow::closeRequested);
        window.setPreventClose(true);
        quick.show();
        QVERIFY(QTest::qWaitForWindowExposed(&quick));
        QVERIFY(!quick.close());
        QCOMPARE(asked.count(), 1);
        QVERIFY(quick.isVisible());
        QVERIFY(quick.handle()); // the native window still exists

        window.setPreventClose(false);
        QVERIFY(quick.close());
        QCOMPARE(asked.count(), 1);
    }

    // The real program, twice: the second launch leaves at once with code 0
    // and the first one (started minimised) picks up its signal.
    void aSecondLaunchHandsOverToTheRunningInstance() {
        ProgramHome home;
        auto first = home.start({"--minimized"});
        QVERIFY(first->process.waitForStarted());
        const QString pid = QString::number(first->process.processId());
        QTRY_COMPARE_WITH_TIMEOUT(readAll(home.lockPath()), pid, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(home.autostartPath()), 5000);
        QVERIFY(readAll(home.autostartPath())
                    .contains(QString("\nExec=%1 --minimized\n").arg(SELVARIN_EXECUTABLE)));

        QElapsedTimer took;
        took.start();
        auto second = home.start({});
        QVERIFY(second->process.waitForFinished(10000));
        const qint64 secondMs = took.elapsed();
        QCOMPARE(second->process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->process.exitCode(), 0);
        QVERIFY2(secondMs < 3000, qPrintable(QString("second launch took %1 ms").arg(secondMs)));
        QVERIFY(!second->log().contains("Main view"));
        QCOMPARE(readAll(home.lockPath()), pid); // the loser did not touch the lock file

        // Polled every second: gone within about a second, two at the most.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(home.signalPath()), 2500);
        QTRY_VERIFY_WITH_TIMEOUT(first->log().contains("Focus signal: bringing the window forward"),
                                 2000);
        QCOMPARE(first->process.state(), QProcess::Running);
        first->stop();
    }

    // A signal found at start brings the window up within about a second, also
    // for a minimised start; and the start-at-sign-in entry the user removed
    // comes back at the start.
    void aLeftoverSignalBringsAMinimisedStartForwardAndRegistersAgain() {
        ProgramHome home;
        QDir().mkpath(QFileInfo(home.signalPath()).absolutePath());
        {
            QFile leftover(home.signalPath());
            QVERIFY(leftover.open(QIODevice::WriteOnly));
            leftover.write("1700000000000");
        }
        QVERIFY(!QFile::exists(home.autostartPath()));
        auto run = home.start({"--minimized"});
        QVERIFY(run->process.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(readAll(home.lockPath()),
                                  QString::number(run->process.processId()), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(home.autostartPath()), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(home.signalPath()), 2500);
        QTRY_VERIFY_WITH_TIMEOUT(run->log().contains("Focus signal: bringing the window forward"),
                                 2000);
        run->stop();

        // The lock went with the process: the next start takes it.
        auto next = home.start({"--minimized"});
        QVERIFY(next->process.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(readAll(home.lockPath()),
                                  QString::number(next->process.processId()), 15000);
        next->stop();
    }
};

QTEST_MAIN(TestAppStartup)
#include "tst_app_startup.moc"
