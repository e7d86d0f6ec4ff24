/*
 * Drives the desktop shell through optional platform backends: toasts, a tray icon with menu and
 * tooltip, one-shot and looping sounds, a taskbar badge overlay, window show and hide, and
 * quitting. init() has to run first, because it sets up the toast backend, creates the badge
 * directory and builds the tray; until then badges and the tray do nothing. _badgeCount,
 * _windowVisible and _trayReady are shared state that decide the tooltip text and whether the
 * taskbar flashes. Badge icons are drawn as 16x16 ICO files, cached per label in that directory.
 * Each backend pointer may be null, and backend exceptions are caught and either logged or
 * ignored.
 */
#include "services/windows_notification_service.h"

#include "core/clock.h"
#include "core/log.h"
#include "core/random.h"
#include "platform/desktop_shell.h"

#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QFutureWatcher>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QtEndian>
#include <exception>

namespace selvarin {

namespace {

constexpr int kIconSize = 16;
// 16 × 16 pixels at 4 bytes each = 1024.
constexpr int kPixelBytes = kIconSize * kIconSize * 4; // 1024
// AND mask: one bit per pixel, with each 2-byte row padded to 4 bytes, so 16 rows × 4 = 64.
constexpr int kMaskBytes = kIconSize * 4;              // 64
constexpr int kHeaderBytes = 40;
// 22 is the 6-byte icon header plus one 16-byte directory entry; 22 + 40 + 1024 + 64 = 1150.
constexpr int kIcoSize = 22 + kHeaderBytes + kPixelBytes + kMaskBytes; // 1150

void put16(QByteArray& out, int offset, quint16 v) {
    qToLittleEndian<quint16>(v, out.data() + offset);
}
void put32(QByteArray& out, int offset, quint32 v) {
    qToLittleEndian<quint32>(v, out.data() + offset);
}

QString errorText(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

} // namespace

WindowsNotificationService::WindowsNotificationService(Platform platform, Paths paths, Clock& clock,
                                                       Random& random,
                                                       std::function<void(int)> exitProcess,
                                                       QObject* parent)
    : QObject(parent), _platform(platform), _paths(std::move(paths)), _clock(clock),
      _random(random), _exitProcess(std::move(exitProcess)) {}

WindowsNotificationService::~WindowsNotificationService() = default;

bool WindowsNotificationService::init() {
    // The return value reflects only toast readiness; a failed tray or badge directory does not
    // change it.
    const bool toastsReady = _platform.toasts && _platform.toasts->init();
    if (!toastsReady)
        qCWarning(lcNotify) << "Toast notifications unavailable: no notification service";
    const QString dir = _paths.tempDir + QStringLiteral("/selvarin_badges");
    // When mkpath fails, _badgeDir stays empty and every badge icon lookup yields nothing, so only
    // the tooltip tracks the count.
    if (QDir().mkpath(dir))
        _badgeDir = dir;
    else
        qCWarning(lcNotify).noquote() << "Badge icon generation error: cannot create " + dir;
    _initSystemTray();
    return toastsReady;
}

void WindowsNotificationService::_initSystemTray() {
    // _trayInitialized is set only on success, so a failed attempt is retried on the next call.
    if (_trayInitialized)
        return;
    try {
        // A missing tray backend is thrown so it takes the same path as a backend failure: logged,
        // with _trayReady false.
        if (!_platform.tray)
            throw std::runtime_error("no system tray on this desktop");
        _platform.tray->create(QStringLiteral("Selvarin"), _paths.trayIcon,
                               QStringLiteral("Selvarin - Team Communication"));
        _platform.tray->setMenu({{QStringLiteral("Open Selvarin"), [this] { showWindow(); }},
                                 {QString(), {}},
                                 {QStringLiteral("Quit"), [this] { quitApp(); }}});
        _platform.tray->setEventHandler([this](const QString& event) {
            // Other event names are ignored.
            if (event == u"click" || event == u"double-click")
                showWindow();
            else if (event == u"right-click")
                _platform.tray->popUpMenu();
        });
        _trayInitialized = true;
        _trayReady = true;
    } catch (const std::exception& e) {
        qCWarning(lcNotify).noquote() << "Failed to initialize system tray: " + errorText(e);
        _trayReady = false;
    }
}

void WindowsNotificationService::_updateTrayTooltip() {
    if (!_trayReady)
        return;
    // Zero or negative counts show the bare name; a count of 5 shows "Selvarin (5 unread)".
    const QString tooltip = _badgeCount < 1
                                ? QStringLiteral("Selvarin")
                                : QStringLiteral("Selvarin (%1 unread)").arg(_badgeCount);
    _platform.tray->setTooltip(tooltip);
}

QString WindowsNotificationService::cutPreview(const QString& text, int limit) {
    // limit counts UTF-16 code units, not visible characters.
    if (text.size() <= limit)
        return text;
    int cut = limit;
    // Never split a surrogate pair: a half emoji would show as garbage.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QStringLiteral("...");
}

void WindowsNotificationService::showDmNotification(const QString& body, qint64 senderId,
                                                    const QString& title) {
    // Direct previews are cut at 100 units and group previews at 80, before the sender prefix is
    // added.
    const QString text = cutPreview(body, 100);
    if (_platform.toasts)
        _platform.toasts->show(uuidV4(_random), title, text, [this, senderId] {
            emit notificationTapped(QStringLiteral("dm:") + QString::number(senderId));
            showWindow();
        });
    // The sound plays even when there is no toast backend.
    playNotificationSound();
}

void WindowsNotificationService::showGroupNotification(qint64 groupId, const QString& groupName,
                                                       const QString& preview,
                                                       const QString& senderName) {
    const QString text = cutPreview(preview, 80);
    if (_platform.toasts)
        _platform.toasts->show(
            uuidV4(_random), groupName, senderName + QStringLiteral(": ") + text, [this, groupId] {
                emit notificationTapped(QStringLiteral("group:") + QString::number(groupId));
                showWindow();
            });
    playNotificationSound();
}

void WindowsNotificationService::showCallNotification(const QString& callerName) {
    if (_platform.toasts)
        _platform.toasts->show(uuidV4(_random), QStringLiteral("Incoming Call"),
                               callerName + QStringLiteral(" is calling you..."),
                               [this] { showWindow(); });
    // The call toast emits no tap route; the ringtone loops until stopCallRingtone().
    startCallRingtone();
}

void WindowsNotificationService::playNotificationSound() {
    try {
        if (!_platform.soundPlayer)
            throw std::runtime_error("no audio output");
        // Stopping first means a new notification starts the sound over rather than being skipped
        // while one plays.
        _platform.soundPlayer->stop();
        _platform.soundPlayer->setLooping(false);
        _platform.soundPlayer->play(_paths.soundFile);
    } catch (const std::exception& e) {
        qCWarning(lcNotify).noquote() << "Notification sound error: " + errorText(e);
    }
}

void WindowsNotificationService::startCallRingtone() {
    // _ringing is set before the attempt, so repeat calls are no-ops until stopCallRingtone(),
    // even if playback failed.
    if (_ringing)
        return;
    _ringing = true;
    try {
        if (!_platform.ringtonePlayer)
            throw std::runtime_error("no audio output");
        _platform.ringtonePlayer->setLooping(true);
        _platform.ringtonePlayer->play(_paths.soundFile);
    } catch (const std::exception& e) {
        qCWarning(lcNotify).noquote() << "Call ringtone error: " + errorText(e);
    }
}

void WindowsNotificationService::stopCallRingtone() {
    _ringing = false;
    try {
        if (_platform.ringtonePlayer)
            _platform.ringtonePlayer->stop();
    } catch (const std::exception&) {
    }
}

void WindowsNotificationService::setTaskbarBadge(int count) {
    // An unchanged count returns early, so the tooltip, overlay and flash are not repeated.
    if (count == _badgeCount)
        return;
    _badgeCount = count;
    _updateTrayTooltip();
    try {
        if (_platform.badge) {
            if (count > 0) {
                // Every count above 99 shares the "99+" label and so one cached icon; the overlay
                // text still carries the real count.
                const QString label = count > 99 ? QStringLiteral("99+") : QString::number(count);
                // If no icon can be produced, setOverlay is not called.
                if (const std::optional<QString> file = _getOrCreateBadgeIcon(label))
                    _platform.badge->setOverlay(
                        *file, QString::number(count) + QStringLiteral(" unread messages"), count);
            } else {
                _platform.badge->removeOverlay();
            }
        }
    } catch (const std::exception& e) {
        qCWarning(lcNotify).noquote() << "Taskbar badge error: " + errorText(e);
    }
    // Flashing depends only on a positive count and a hidden window, not on whether the overlay
    // succeeded.
    if (count > 0 && !_windowVisible && _platform.badge) {
        try {
            _platform.badge->flash();
        } catch (const std::exception&) {
        }
    }
}

std::optional<QString> WindowsNotificationService::_getOrCreateBadgeIcon(const QString& label) {
    if (!_badgeDir)
        return std::nullopt;
    const auto cached = _badgeCache.constFind(label);
    // The cache entry is checked against the disk, so an icon removed from the temp directory is
    // drawn again.
    if (cached != _badgeCache.constEnd() && QFile::exists(*cached))
        return *cached;
    try {
        const QByteArray ico = _renderBadgeIco(label);
        const QString path =
            *_badgeDir + QStringLiteral("/badge_") + label + QStringLiteral(".ico");
        // QSaveFile writes elsewhere and moves the result into place on commit, so a half-written
        // icon never sits at path.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(ico) != ico.size() || !file.commit())
            throw std::runtime_error(("cannot write " + path).toStdString());
        _badgeCache.insert(label, path);
        return path;
    } catch (const std::exception& e) {
        qCWarning(lcNotify).noquote() << "Badge icon generation error: " + errorText(e);
        return std::nullopt;
    }
}

QByteArray WindowsNotificationService::renderBadgePixels(const QString& label) {
    QImage image(kIconSize, kIconSize, QImage::Format_RGBA8888_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xFFE53935u));
        painter.drawEllipse(QPointF(8, 8), 8, 8);

        QFont font;
        font.setBold(true);
        // Font size shrinks with label length: one character 11 px, two 9 px, "99+" 7 px.
        font.setPixelSize(label.size() <= 1 ? 11 : label.size() == 2 ? 9 : 7);
        painter.setFont(font);
        painter.setPen(Qt::white);
        const QFontMetricsF metrics(font);
        const qreal width = metrics.horizontalAdvance(label);
        const qreal height = metrics.height();
        // Centres the text box in the 16 px circle; a label 6 px wide starts at x = 5, and the
        // baseline sits one ascent below the box top.
        const QPointF topLeft((16 - width) / 2, (16 - height) / 2);
        painter.drawText(QPointF(topLeft.x(), topLeft.y() + metrics.ascent()), label);
    }
    QByteArray bytes(reinterpret_cast<const char*>(image.constBits()), kPixelBytes);
    // The copy above assumes rows are exactly 64 bytes apart; any other stride returns empty,
    // which makes _renderBadgeIco throw.
    if (image.bytesPerLine() != kIconSize * 4)
        return {};
    return bytes;
}

QByteArray WindowsNotificationService::_renderBadgeIco(const QString& label) {
    const QByteArray pixels = renderBadgePixels(label);
    if (pixels.size() != kPixelBytes)
        throw std::runtime_error("Failed to render badge");
    return _encodeIco(pixels);
}

QByteArray WindowsNotificationService::_encodeIco(const QByteArray& rgba) {
    if (rgba.size() != kPixelBytes)
        throw std::runtime_error("Failed to render badge");
    QByteArray out(kIcoSize, '\0');
    // Icon header: reserved 0, type 1 (icon), one image.
    put16(out, 0, 0);
    put16(out, 2, 1);
    put16(out, 4, 1);
    // Directory entry: 16 × 16, no palette (0), reserved 0.
    out[6] = char(kIconSize);
    out[7] = char(kIconSize);
    out[8] = 0;
    out[9] = 0;
    // One plane, 32 bits per pixel, 40 + 1024 + 64 = 1128 image bytes, starting at offset 22.
    put16(out, 10, 1);
    put16(out, 12, 32);
    put32(out, 14, kHeaderBytes + kPixelBytes + kMaskBytes);
    put32(out, 18, 22);
    put32(out, 22, kHeaderBytes);
    // Bitmap height is doubled (32) because it spans the colour rows plus the mask rows.
    put32(out, 26, kIconSize);
    put32(out, 30, kIconSize * 2);
    put16(out, 34, 1);
    put16(out, 36, 32);
    // No compression; 1024 + 64 = 1088 bytes of bitmap data.
    put32(out, 38, 0);
    put32(out, 42, kPixelBytes + kMaskBytes);
    // Resolution and palette fields (46..61) stay zero.
    char* dst = out.data() + 62;
    for (int r = 0; r < kIconSize; ++r) {
        // Bitmap rows are stored bottom-up, so output row 0 takes source row 15.
        const char* src = rgba.constData() + (kIconSize - 1 - r) * kIconSize * 4;
        for (int c = 0; c < kIconSize; ++c) {
            const char* p = src + c * 4;
            char* q = dst + (r * kIconSize + c) * 4;
            // Reorders RGBA into the BGRA byte order the bitmap expects; the premultiplied values
            // are copied unchanged.
            q[0] = p[2];
            q[1] = p[1];
            q[2] = p[0];
            q[3] = p[3];
        }
    }
    // The mask (last 64 bytes) stays zero: the alpha channel decides.
    return out;
}

void WindowsNotificationService::showWindow() {
    // _windowVisible later decides whether setTaskbarBadge flashes the taskbar.
    _windowVisible = true;
    if (_platform.window) {
        _platform.window->show();
        _platform.window->focus();
    }
    _updateTrayTooltip();
}

void WindowsNotificationService::hideToTray() {
    _windowVisible = false;
    if (_platform.window)
        _platform.window->hide();
    _updateTrayTooltip();
}

void WindowsNotificationService::quitApp() {
    // The guard stops a second Quit click from starting another shutdown.
    if (_quitting)
        return;
    _quitting = true;
    if (!onBeforeQuit) {
        finishQuit();
        return;
    }
    QFuture<void> hook;
    try {
        hook = onBeforeQuit();
    } catch (const std::exception&) {
        finishQuit();
        return;
    }
    if (hook.isFinished()) {
        finishQuit();
        return;
    }
    // Wait for the hook without blocking the event loop, but never longer than 800 ms.
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher] {
        watcher->deleteLater();
        finishQuit();
    });
    watcher->setFuture(hook);
    _quitTimer = _clock.singleShot(Millis(800), [this] { finishQuit(); });
}

void WindowsNotificationService::finishQuit() {
    // The first call clears both the timer and _quitting, so the later of the two triggers returns
    // here and the exit callback runs once.
    if (!_quitTimer && !_quitting)
        return;
    _quitTimer.reset();
    _quitting = false;
    if (_trayReady) {
        try {
            // Tray removal errors are ignored so the process still exits.
            _platform.tray->remove();
        } catch (const std::exception&) {
        }
        _trayReady = false;
    }
    // Exit status 0, passed to the injected callback.
    if (_exitProcess)
        _exitProcess(0);
}

} // namespace selvarin
