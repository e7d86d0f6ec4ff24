#include "app/focus_signal_watcher.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "config/theme.h"
#include "core/clock.h"
#include "core/log.h"
#include "platform/app_paths.h"
#include "platform/instance_lock.h"
#include "platform/linux/x11_title_bar.h"
#include "platform/linux/xdg_autostart.h"
#include "services/preferences_store.h"

#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <chrono>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(SelvarinPlugin)

using namespace selvarin;

namespace {

qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

qint64 residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// For bench/startup.sh: report the time from launch (SELVARIN_BENCH_T0_NS, the
// launcher's clock, or else entry into main) to the first frame on screen and
// the resident memory then, and quit.
void reportFirstFrame(QQuickWindow* window, qint64 mainEntryNs) {
    bool ok = false;
    const qint64 launchNs = qEnvironmentVariable("SELVARIN_BENCH_T0_NS").toLongLong(&ok);
    const qint64 t0 = ok ? launchNs : mainEntryNs;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, qApp,
        [t0] {
            std::printf("first_frame_ms=%.1f rss_kb=%lld\n", double(nowNs() - t0) / 1e6,
                        static_cast<long long>(residentKb()));
            std::fflush(stdout);
            QCoreApplication::exit(0);
        },
        Qt::SingleShotConnection);
}

} // namespace

int main(int argc, char* argv[]) {
    const qint64 mainEntryNs = nowNs();
    QCoreApplication::setApplicationName(QStringLiteral("Selvarin"));
    QCoreApplication::setOrganizationName(QStringLiteral("Selvarin"));

    // The lock comes before the toolkit, so a second launch leaves at once.
    const AppPaths paths = AppPaths::detect();
    // Held for the life of the process; the system drops it at exit.
    static InstanceLock lock = InstanceLock::acquire(paths.lockFilePath());
    if (lock.state() == InstanceLock::State::HeldElsewhere) {
        FocusSignalWatcher::signalExistingInstance(paths.focusSignalPath(),
                                                   QDateTime::currentMSecsSinceEpoch());
        return 0;
    }
    if (lock.state() == InstanceLock::State::Unavailable) {
        // Better a second window now and then than no program at all.
        qCWarning(lcApp).noquote()
            << "Instance lock unavailable, running without the single-instance guarantee:"
            << lock.error();
    } else if (!lock.error().isEmpty()) {
        qCWarning(lcApp).noquote()
            << "Instance lock taken, but the pid was not written:" << lock.error();
    }

    QGuiApplication app(argc, argv);
    // Closing the window hides it; the process ends only through Quit.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    const QStringList args = QCoreApplication::arguments();
    const bool minimized = Startup::hasMinimizedFlag(args);

    Theme theme;
    qmlRegisterSingletonInstance("Selvarin", 1, 0, "Theme", &theme);
    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/Selvarin/Main.qml")));
    auto* quickWindow = engine.rootObjects().isEmpty()
                            ? nullptr
                            : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!quickWindow) {
        qCCritical(lcApp) << "Main view failed to load";
        return 1;
    }
    if (args.contains(QStringLiteral("--bench-first-frame")))
        reportFirstFrame(quickWindow, mainEntryNs);

    SystemClock clock;
    PreferencesStore prefs(PreferencesStore::defaultPath());
    prefs.load();
    X11TitleBar titleBar;
    XdgAutostart autostart;
    MainWindow window(quickWindow);
    Startup startup(prefs, titleBar, autostart);
    startup.run(window, minimized, QCoreApplication::applicationFilePath());

    // Until the root view takes over the close handler, a close just hides.
    QObject::connect(&window, &MainWindow::closeRequested, &window, &MainWindow::hide);

    FocusSignalWatcher focusWatcher(clock, paths.focusSignalPath(),
                                    [&window] { window.bringForward(); });
    focusWatcher.discardLeftover();
    focusWatcher.start();

    // Start-up continues here with the object graph: storage (on `prefs`, with
    // the keychain protector), the services, the providers and the root view,
    // which takes over the focus watcher and the close handler.

    return app.exec();
}
