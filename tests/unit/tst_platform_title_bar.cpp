// The dark caption request. Off X11 (offscreen here) it must report false;
// on a private Xvfb the test runs itself again on the xcb platform and reads
// the window property back from the X server.
#include "platform/linux/x11_title_bar.h"
#include "support/log_capture.h"
#include "support/xvfb_server.h"

#include <QGuiApplication>
#include <QProcess>
#include <QWindow>
#include <QtTest>
#include <xcb/xcb.h>

using namespace selvarin;

namespace {

// Set only in the child process that main starts against the private X server. Each test reads it
// to choose between its offscreen checks and its X11 checks.
const char* kOnX11Env = "SELVARIN_TITLEBAR_ON_X11";

// True in the re-run child that uses xcb, false in the first offscreen run.
bool onX11() {
    return qEnvironmentVariableIsSet(kOnX11Env);
}

// The window's _GTK_THEME_VARIANT as the X server holds it.
QByteArray themeVariant(QWindow& window) {
    // Only reached when onX11() holds, because the X11 native interface exists only on the xcb
    // platform.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    const char* name = "_GTK_THEME_VARIANT";
    // only_if_exists is 1, so the atom is not created just to be looked up.
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(strlen(name)), name), nullptr);
    if (!atom)
        return {};
    // Reads up to 64 32-bit units of any type from offset 0 without deleting the property. A
    // window without the property yields a zero-length value, so this returns an empty array.
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c,
                               xcb_get_property(c, 0, xcb_window_t(window.winId()), atom->atom,
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
                               nullptr);
    // The atom reply is freed before the property reply is checked, so it is released on both
    // paths.
    free(atom);
    if (!reply)
        return {};
    const QByteArray value(static_cast<const char*>(xcb_get_property_value(reply)),
                           xcb_get_property_value_length(reply));
    free(reply);
    return value;
}

} // namespace

class TestTitleBar : public QObject {
    Q_OBJECT
private slots:
    // Runs only offscreen. The window is still found by its title, so setDark's false must come
    // from the platform check and be logged.
    void withoutX11NothingIsClaimed() {
        if (onX11())
            QSKIP("checked on offscreen");
        test::LogCapture log;
        QWindow window;
        window.setTitle("Selvarin");
        X11TitleBar titleBar;
        QCOMPARE(titleBar._resolveWindow(), &window);
        QVERIFY(!titleBar.setDark(true));
        QVERIFY(log.contains("Title bar: not on X11"));
    }

    // Each title is close to the exact one but not equal, so the lookup must fail.
    void onlyTheExactTitleIsFound_data() {
        QTest::addColumn<QString>("title");
        QTest::newRow("unread count") << "Selvarin (3)";
        QTest::newRow("other case") << "selvarin";
        QTest::newRow("untitled") << "";
    }
    // Runs in both processes. On X11 it also confirms that no property reached the window.
    void onlyTheExactTitleIsFound() {
        QFETCH(QString, title);
        QWindow window;
        window.setTitle(title);
        X11TitleBar titleBar;
        QVERIFY(!titleBar._resolveWindow());
        QVERIFY(!titleBar.setDark(true));
        if (onX11())
            QCOMPARE(themeVariant(window), QByteArray()); // nothing was changed
    }

    // The window has not been shown yet, yet setDark already succeeds and the X server holds
    // "dark".
    void theVariantIsSetAndTheWindowKeptAfterARetitle() {
        if (!onX11())
            QSKIP("runs on the private X server");
        QWindow window;
        window.setTitle("Selvarin");
        window.resize(400, 300);
        X11TitleBar titleBar;
        QVERIFY(titleBar.setDark(true));
        QCOMPARE(themeVariant(window), QByteArray("dark"));

        window.setTitle("Selvarin (5)"); // an unread count: the cached window still counts
        window.show();
        // The title no longer matches, so only the window cached by the first lookup lets this
        // succeed.
        QVERIFY(titleBar.setDark(false));
        QCOMPARE(themeVariant(window), QByteArray("light"));
        QVERIFY(titleBar.setDark(true));
        QCOMPARE(themeVariant(window), QByteArray("dark"));

        X11TitleBar late; // a lookup that starts after the retitle finds nothing
        QVERIFY(!late.setDark(false));
        QCOMPARE(themeVariant(window), QByteArray("dark"));
    }

    // Once the cached window is destroyed, the next lookup searches again. With no titled window
    // left, it returns null.
    void aClosedWindowIsLookedUpAgain() {
        X11TitleBar titleBar;
        {
            QWindow gone;
            gone.setTitle("Selvarin");
            QVERIFY(titleBar._resolveWindow());
        }
        QVERIFY(!titleBar._resolveWindow());
        QVERIFY(!titleBar.setDark(true));
    }
};

int main(int argc, char** argv) {
    // Child process. Exit code 3 tells the parent the platform was not xcb.
    if (onX11()) {
        QGuiApplication app(argc, argv);
        if (QGuiApplication::platformName() != "xcb")
            return 3;
        TestTitleBar test;
        return QTest::qExec(&test, argc, argv);
    }
    // Parent process. The offscreen run comes first, and its QGuiApplication is scoped so it is
    // destroyed before Xvfb and the child start. Any failure stops here.
    int result = 0;
    {
        QGuiApplication app(argc, argv); // offscreen, as the suite runs it
        TestTitleBar test;
        result = QTest::qExec(&test, argc, argv);
    }
    if (result != 0)
        return result;

    test::XvfbServer x;
    if (!x.start()) {
        qWarning("Xvfb could not be started (scripts/setup installs it)");
        return 1;
    }
    QProcess inner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The flag, QT_QPA_PLATFORM=xcb and DISPLAY pointing at the private server make the child take
    // the onX11() branch of main.
    env.insert(kOnX11Env, "1");
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", x.display());
    inner.setProcessEnvironment(env);
    // The child's test output appears directly in this process's output.
    inner.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList args;
    // Forwards the same test arguments, such as a chosen test function, skipping argv[0].
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    inner.start(QString::fromLocal8Bit(argv[0]), args);
    // Allows the child two minutes. On timeout it is killed and waited on before failing.
    if (!inner.waitForFinished(120000)) {
        inner.kill();
        inner.waitForFinished();
        return 1;
    }
    // A crash counts as failure. Otherwise the child's exit code (its failure count, or 3) becomes
    // the result.
    return inner.exitStatus() == QProcess::NormalExit ? inner.exitCode() : 1;
}

#include "tst_platform_title_bar.moc"
