#include "app/app_graph.h"
#include "app/focus_signal_watcher.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "config/api_config.h"
#include "config/theme.h"
#include "core/clock.h"
#include "core/log.h"
#include "platform/app_paths.h"
#include "platform/instance_lock.h"
#include "platform/linux/x11_title_bar.h"
#include "platform/linux/xdg_autostart.h"
#include "providers/auth_provider.h"
#include "providers/chat_provider.h"
#include "services/api_service.h"
#include "services/preferences_store.h"
#include "services/websocket_service.h"
#include "services/windows_notification_service.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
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

// Copies a bundled asset to a real file once, for players that need a path.
QString extractAsset(const QString& resource, const QString& dir) {
    const QString target = dir + u'/' + QFileInfo(resource).fileName();
    if (QFileInfo(target).size() == QFileInfo(resource).size())
        return target;
    QDir().mkpath(dir);
    QFile::remove(target);
    if (!QFile::copy(resource, target))
        qCWarning(lcApp).noquote() << "Asset not extracted:" << target;
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return target;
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

    // Qt's GStreamer media backend crashes when GStreamer's base plugins are
    // missing; the FFmpeg backend ships with Qt Multimedia itself.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    // A QApplication rather than a QGuiApplication: the tray icon and its menu
    // come from Qt Widgets.
    QApplication app(argc, argv);
    // Closing the window hides it; the process ends only through Quit.
    QApplication::setQuitOnLastWindowClosed(false);
    if (const std::optional<QString> problem = ApiConfig::initFromEnvironment()) {
        std::fprintf(stderr, "Selvarin cannot start: %s\n", qPrintable(*problem));
        return 2;
    }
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

    const QString soundFile = extractAsset(QStringLiteral(":/assets/audio/notification.mp3"),
                                           paths.tempDir() + QStringLiteral("/selvarin_sounds"));
    AppGraph graph(prefs, window, QUrl(ApiConfig::origin()),
                   {paths.tempDir(), soundFile, QStringLiteral(":/assets/logo.svg")});

    FocusSignalWatcher focusWatcher(clock, paths.focusSignalPath(), [&window, &graph] {
        if (graph.isStarted())
            graph.desktop().showWindow();
        else
            window.bringForward();
    });
    focusWatcher.start();

    graph.start().then(&graph, [&] {
        // The root view's part of the wiring: session expiry from either the
        // REST client or the socket ends the session and shows sign-in.
        graph.api().onSessionExpired = [&graph] { graph.handleSessionExpired(); };
        graph.webSocket().onSessionExpired = [&graph] { graph.handleSessionExpired(); };
        graph.authProvider(); // made at the first frame; restores a stored session
        graph.notifications();
        graph.calls();
        graph.chats();
        graph.groups();

        QObject::connect(quickWindow, &QWindow::activeChanged, &graph, [&graph, quickWindow] {
            const bool focused = quickWindow->isActive();
            graph.desktop().setWindowFocused(focused);
            if (!focused)
                return;
            // After the current frame, as the view does it: what arrived
            // while the window was away is read now.
            QTimer::singleShot(0, &graph, [&graph] {
                graph.chats().markActiveConversationRead();
                graph.webSocket().onAppForeground();
            });
        });
        auto closeNoticeShown = std::make_shared<bool>(false);
        auto pendingHide = std::make_shared<Timer>();
        QObject::connect(
            &window, &MainWindow::closeRequested, &graph,
            [&graph, quickWindow, closeNoticeShown, pendingHide, &clock] {
                auto hide = [&graph, quickWindow] {
                    // Without a tray a hidden window could not be reached
                    // again; it is minimised instead.
                    if (graph.desktop().hasTray())
                        graph.desktop().hideToTray();
                    else
                        quickWindow->showMinimized();
                };
                if (*closeNoticeShown) {
                    hide();
                    return;
                }
                *closeNoticeShown = true;
                QMetaObject::invokeMethod(
                    quickWindow, "showNotice",
                    Q_ARG(QVariant, QStringLiteral("Selvarin is still running in the background. "
                                                   "Use the system tray icon to open or quit.")),
                    Q_ARG(QVariant, 2000));
                *pendingHide = clock.singleShot(Millis(2000), hide);
            });
    });

    return app.exec();
}
