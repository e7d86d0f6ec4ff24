/*
 * Tests WindowsNotificationService through recording implementations of its platform interfaces
 * (toasts, two audio players, tray, taskbar badge, window), a fake clock and an exit callback, so
 * effects can be checked as lists and counters. It covers tray menu and events, badge icons
 * written as .ico files in a temporary directory and reused by label, toast text cutting and click
 * payloads, ringtone state, error logging and a quit that waits up to 800 ms for a hook. The
 * static helpers _encodeIco and renderBadgePixels are checked byte by byte.
 */
#include "core/random.h"
#include "platform/desktop_shell.h"
#include "services/windows_notification_service.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

using namespace selvarin;
using namespace std::chrono_literals;
using Service = WindowsNotificationService;

namespace {

struct Toast {
    QString id, title, body;
    std::function<void()> click;
};

// init reports ready; show keeps each toast with its click callback so a test can invoke it later.
struct FakeToasts : ToastNotifier {
    bool ready = true;
    QList<Toast> shown;
    bool init() override { return ready; }
    void show(const QString& id, const QString& title, const QString& body,
              std::function<void()> onClick) override {
        shown.append({id, title, body, std::move(onClick)});
    }
};

struct FakePlayer : AudioPlayer {
    QStringList calls;
    bool fail = false;
    void stop() override { calls << "stop"; }
    void setLooping(bool loop) override { calls << (loop ? "loop" : "once"); }
    // With fail set, play throws the way a busy device would; otherwise it records only the file
    // name.
    void play(const QString& file) override {
        if (fail)
            throw std::runtime_error("device busy");
        calls << "play:" + QFileInfo(file).fileName();
    }
};

// The stored handler lets tests send event names such as "double-click" straight to the service.
struct FakeTray : SystemTray {
    QString tooltip;
    QList<MenuItem> menu;
    std::function<void(const QString&)> handler;
    bool removed = false;
    int popUps = 0;
    void create(const QString&, const QString&, const QString& tip) override { tooltip = tip; }
    void setMenu(const QList<MenuItem>& items) override { menu = items; }
    void setTooltip(const QString& tip) override { tooltip = tip; }
    void popUpMenu() override { ++popUps; }
    void remove() override { removed = true; }
    void setEventHandler(std::function<void(const QString&)> h) override { handler = h; }
};

struct FakeBadge : TaskbarBadge {
    QString file, description;
    int flashes = 0, removals = 0;
    // The third argument is ignored; only icon path and description are checked.
    void setOverlay(const QString& ico, const QString& desc, int) override {
        file = ico;
        description = desc;
    }
    void removeOverlay() override { ++removals; }
    void flash() override { ++flashes; }
};

struct FakeWindow : WindowControl {
    QStringList calls;
    void show() override { calls << "show"; }
    void focus() override { calls << "focus"; }
    void hide() override { calls << "hide"; }
};

struct Fixture {
    QTemporaryDir tmp;
    FakeToasts toasts;
    FakePlayer sound, ringtone;
    FakeTray tray;
    FakeBadge badge;
    FakeWindow window;
    test::FakeClock clock;
    SeededRandom random{1};
    QList<int> exits;
    std::unique_ptr<Service> service;

    // withTray false passes a null tray, making the service run without one.
    explicit Fixture(bool withTray = true) {
        Service::Platform p{&toasts, &sound, &ringtone, withTray ? &tray : nullptr,
                            &badge,  &window};
        service = std::make_unique<Service>(
            p, Service::Paths{tmp.path(), "/assets/notification.mp3", "/assets/logo.svg"}, clock,
            random, [this](int code) { exits << code; });
        service->init();
    }
};

// ICO and BMP header fields are little-endian, so these read them at byte offsets.
quint32 le32(const QByteArray& b, int at) {
    return qFromLittleEndian<quint32>(b.constData() + at);
}
quint16 le16(const QByteArray& b, int at) {
    return qFromLittleEndian<quint16>(b.constData() + at);
}

} // namespace

class TestWindowsNotificationService : public QObject {
    Q_OBJECT
private slots:
    // Quit runs the exit callback with code 0 and removes the tray; double-click shows then
    // focuses the window.
    void trayHasItsMenuAndStartTooltip() {
        Fixture f;
        QCOMPARE(f.tray.tooltip, QString("Selvarin - Team Communication"));
        QCOMPARE(f.tray.menu.size(), 3);
        QCOMPARE(f.tray.menu[0].label, QString("Open Selvarin"));
        QVERIFY(f.tray.menu[1].label.isEmpty());
        QCOMPARE(f.tray.menu[2].label, QString("Quit"));
        f.tray.handler("double-click");
        QCOMPARE(f.window.calls, QStringList({"show", "focus"}));
        f.tray.handler("right-click");
        QCOMPARE(f.tray.popUps, 1);
        f.tray.menu[2].action();
        QCOMPARE(f.exits, QList<int>({0}));
        QVERIFY(f.tray.removed);
    }

    void zeroBadgeAtStartChangesNothing() {
        Fixture f;
        // A zero count before any badge removes nothing and keeps the start tooltip.
        f.service->setTaskbarBadge(0);
        QCOMPARE(f.tray.tooltip, QString("Selvarin - Team Communication"));
        QCOMPARE(f.badge.removals, 0);
    }

    void largeCountsShareTheNinetyNinePlusIcon() {
        Fixture f;
        // Every count above 99 shares badge_99+.ico, while description and tooltip still show the
        // real count.
        f.service->setTaskbarBadge(150);
        const QString expected = f.tmp.path() + "/selvarin_badges/badge_99+.ico";
        QCOMPARE(f.badge.file, expected);
        QCOMPARE(f.badge.description, QString("150 unread messages"));
        QCOMPARE(f.tray.tooltip, QString("Selvarin (150 unread)"));
        QFile ico(expected);
        QVERIFY(ico.open(QIODevice::ReadOnly));
        QCOMPARE(ico.size(), 1150);
        ico.close();

        QVERIFY(QFile::remove(expected) || true);
        // Overwriting the icon with a marker shows that an existing file is reused instead of
        // redrawn.
        QFile marker(expected);
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.write("kept");
        marker.close();
        f.service->setTaskbarBadge(120);
        QCOMPARE(f.badge.file, expected);
        QCOMPARE(f.badge.description, QString("120 unread messages"));
        QVERIFY(marker.open(QIODevice::ReadOnly));
        QCOMPARE(marker.readAll(), QByteArray("kept")); // reused, not redrawn
        marker.close();

        // A deleted file is drawn again.
        QVERIFY(QFile::remove(expected));
        f.service->setTaskbarBadge(130);
        QCOMPARE(QFileInfo(expected).size(), 1150);

        // Zero after a badge removes the overlay once and leaves a tooltip without a count.
        f.service->setTaskbarBadge(0);
        QCOMPARE(f.badge.removals, 1);
        QCOMPARE(f.tray.tooltip, QString("Selvarin"));
    }

    // The badge flashes only while the window is hidden to the tray.
    void flashOnlyWhileHiddenToTray() {
        Fixture f;
        f.service->setTaskbarBadge(1);
        QCOMPARE(f.badge.flashes, 0);
        f.service->hideToTray();
        QVERIFY(!f.service->isWindowVisible());
        QCOMPARE(f.window.calls, QStringList({"hide"}));
        f.service->setTaskbarBadge(2);
        QCOMPARE(f.badge.flashes, 1);
        f.service->showWindow();
        f.service->setTaskbarBadge(3);
        QCOMPARE(f.badge.flashes, 1);
        QCOMPARE(f.tray.tooltip, QString("Selvarin (3 unread)"));
    }

    void icoLayoutFlipsRowsAndSwapsRedBlue() {
        // 16×16 RGBA is 1024 bytes, 64 per row, so row 15 starts at byte 960.
        QByteArray rgba(1024, '\0');
        // Top-left pixel (row 0) and bottom-left pixel (row 15) with distinct values.
        rgba[0] = 1;
        rgba[1] = 2;
        rgba[2] = 3;
        rgba[3] = 4;
        const int bottom = 15 * 64;
        rgba[bottom] = 10;
        rgba[bottom + 1] = 20;
        rgba[bottom + 2] = 30;
        rgba[bottom + 3] = 40;
        const QByteArray ico = Service::_encodeIco(rgba);
        QCOMPARE(ico.size(), 1150);
        // ICO header: reserved 0, type 1 (icon), one image, 16 × 16 pixels.
        QCOMPARE(le16(ico, 0), 0);
        QCOMPARE(le16(ico, 2), 1);
        QCOMPARE(le16(ico, 4), 1);
        QCOMPARE(quint8(ico[6]), 16);
        QCOMPARE(quint8(ico[7]), 16);
        QCOMPARE(le16(ico, 10), 1);
        QCOMPARE(le16(ico, 12), 32);
        // 1128 = 40-byte bitmap header + 1024 pixel bytes + 64 mask bytes (16 rows of 4); offset
        // 22 = 6-byte header + one 16-byte directory entry.
        QCOMPARE(le32(ico, 14), 1128u);
        QCOMPARE(le32(ico, 18), 22u);
        QCOMPARE(le32(ico, 22), 40u);
        QCOMPARE(le32(ico, 26), 16u);
        // Height 32 is twice 16, as an ICO bitmap height counts the color image and the mask
        // together.
        QCOMPARE(le32(ico, 30), 32u);
        QCOMPARE(le16(ico, 34), 1);
        QCOMPARE(le16(ico, 36), 32);
        QCOMPARE(le32(ico, 38), 0u);
        // Image size 1088 = 1024 pixel bytes + 64 mask bytes.
        QCOMPARE(le32(ico, 42), 1088u);
        // First written row is the source's bottom row, as blue, green, red, alpha.
        QCOMPARE(ico.mid(62, 4), QByteArray("\x1e\x14\x0a\x28", 4));
        // Last written row is the source's top row.
        QCOMPARE(ico.mid(62 + 15 * 64, 4), QByteArray("\x03\x02\x01\x04", 4));
        // From byte 1086 (22 + 40 + 1024) comes the mask, all zero, so no pixel is masked out.
        QCOMPARE(ico.mid(1086), QByteArray(64, '\0'));
    }

    void renderedBadgeIsARedDiscWithWhiteText() {
        const QByteArray px = Service::renderBadgePixels("7");
        QCOMPARE(px.size(), 1024);
        // Pixels are RGBA at (y*16 + x)*4, so byte 0 is red and byte 3 alpha.
        auto at = [&](int x, int y) { return px.mid((y * 16 + x) * 4, 4); };
        QCOMPARE(quint8(at(0, 0)[3]), 0); // corner outside the disc is transparent
        const QByteArray edge = at(8, 1); // inside the disc, above the digit
        QCOMPARE(quint8(edge[3]), 255);
        QVERIFY(quint8(edge[0]) > 200 && quint8(edge[1]) < 90 && quint8(edge[2]) < 90);
        bool whitish = false;
        // Green above 200 appears in white text but not in the red disc, so any such pixel in the
        // centre shows text was drawn.
        for (int y = 3; y < 13; ++y)
            for (int x = 3; x < 13; ++x)
                whitish |= quint8(at(x, y)[1]) > 200;
        QVERIFY(whitish);
    }

    void previewsAreCutAtTheirLimits() {
        Fixture f;
        f.service->showDmNotification(QString(101, 'a'), 7, "Ann");
        // DM previews keep 100 characters plus "..."; group previews keep 80 after the sender
        // prefix, which is not counted.
        QCOMPARE(f.toasts.shown.last().body, QString(100, 'a') + "...");
        QCOMPARE(f.toasts.shown.last().title, QString("Ann"));
        f.service->showGroupNotification(3, "Team", QString(80, 'b'), "Bo");
        QCOMPARE(f.toasts.shown.last().title, QString("Team"));
        QCOMPARE(f.toasts.shown.last().body, "Bo: " + QString(80, 'b'));
        f.service->showGroupNotification(3, "Team", QString(81, 'b'), "Bo");
        QCOMPARE(f.toasts.shown.last().body, "Bo: " + QString(80, 'b') + "...");
        QVERIFY(f.toasts.shown[0].id != f.toasts.shown[1].id);
        QCOMPARE(f.sound.calls.count("play:notification.mp3"), 3);
        // Each notification sound stops the player, sets it to play once, then plays.
        QCOMPARE(f.sound.calls.mid(0, 3), QStringList({"stop", "once", "play:notification.mp3"}));
        // An emoji at the cut is kept whole rather than split in half.
        const QString emoji = QString(99, 'x') + QString::fromUtf8("😀") + "tail";
        // The emoji takes UTF-16 units 99 and 100, so a cut at 100 would split it; the cut backs
        // up to 99 instead.
        QCOMPARE(Service::cutPreview(emoji, 100), QString(99, 'x') + "...");
    }

    void toastClickReportsPayloadAndShowsWindow() {
        Fixture f;
        QSignalSpy taps(f.service.get(), &Service::notificationTapped);
        f.service->hideToTray();
        f.service->showDmNotification("hi", 42, "Ann");
        f.service->showGroupNotification(9, "Team", "yo", "Bo");
        // A click emits "dm:<id>" or "group:<id>" and shows and focuses a window that was hidden
        // to the tray.
        f.toasts.shown[0].click();
        f.toasts.shown[1].click();
        QCOMPARE(taps.size(), 2);
        QCOMPARE(taps[0][0].toString(), QString("dm:42"));
        QCOMPARE(taps[1][0].toString(), QString("group:9"));
        QVERIFY(f.service->isWindowVisible());
        QCOMPARE(f.window.calls.mid(0, 3), QStringList({"hide", "show", "focus"}));
    }

    void ringtoneStartsOnce() {
        Fixture f;
        f.service->showCallNotification("Ann Lee");
        QCOMPARE(f.toasts.shown.last().title, QString("Incoming Call"));
        QCOMPARE(f.toasts.shown.last().body, QString("Ann Lee is calling you..."));
        f.service->startCallRingtone();
        // The ringtone loops; after stop, a new start plays it again.
        QCOMPARE(f.ringtone.calls, QStringList({"loop", "play:notification.mp3"}));
        QVERIFY(f.service->isRinging());
        f.service->stopCallRingtone();
        QVERIFY(!f.service->isRinging());
        f.service->startCallRingtone();
        QCOMPARE(f.ringtone.calls.count("play:notification.mp3"), 2);
    }

    void failuresAreLoggedAndNeverStopTheCaller() {
        test::LogCapture log;
        // Without a tray, init logs the failure and the service runs on.
        Fixture f(false);
        QVERIFY(log.contains("Failed to initialize system tray: "));
        QVERIFY(!f.service->hasTray());
        f.sound.fail = true;
        f.ringtone.fail = true;
        f.service->showDmNotification("x", 1, "A");
        QVERIFY(log.contains("Notification sound error: device busy"));
        f.service->startCallRingtone();
        QVERIFY(log.contains("Call ringtone error: device busy"));
        // isRinging is set even though play threw.
        QVERIFY(f.service->isRinging());
        f.service->setTaskbarBadge(4);
        f.service->hideToTray();
        f.service->showWindow();
        f.service->quitApp();
        // Badge, window and quit calls all work without a tray, and quit still exits with 0.
        QCOMPARE(f.exits, QList<int>({0}));
    }

    // The hook's future never finishes, so exit happens after 800 ms of virtual time; finishing it
    // later does not exit again.
    void quitWaitsForTheHookAtMost800ms() {
        Fixture f;
        QPromise<void> never;
        int hookRuns = 0;
        f.service->onBeforeQuit = [&] {
            ++hookRuns;
            return never.future();
        };
        never.start();
        f.service->quitApp();
        QCOMPARE(hookRuns, 1);
        f.clock.advance(799ms);
        QVERIFY(f.exits.isEmpty());
        f.clock.advance(1ms);
        QCOMPARE(f.exits, QList<int>({0}));
        QVERIFY(f.tray.removed);
        never.finish();
        QCoreApplication::processEvents();
        QCOMPARE(f.exits.size(), 1);
    }

    void quitExitsAsSoonAsTheHookFinishes() {
        Fixture f;
        QPromise<void> hook;
        f.service->onBeforeQuit = [&] { return hook.future(); };
        hook.start();
        f.service->quitApp();
        QVERIFY(f.exits.isEmpty());
        // Exit follows the hook's completion, and the 800 ms timer passing later adds no second
        // exit.
        hook.finish();
        QTRY_COMPARE(f.exits, QList<int>({0}));
        f.clock.advance(1s);
        QCOMPARE(f.exits.size(), 1);
    }
};

QTEST_MAIN(TestWindowsNotificationService)
#include "tst_windows_notification_service.moc"
