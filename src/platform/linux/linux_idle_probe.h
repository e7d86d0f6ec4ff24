#pragma once

#include "platform/idle_probe.h"

#include <QString>
#include <optional>

typedef struct _XDisplay Display;

namespace selvarin {

// Idle time on Linux: the X server's screen-saver extension where there is an
// X display, else the desktop's idle monitor over the session bus
// (org.freedesktop.ScreenSaver, then GNOME's Mutter idle monitor), else 0.
class LinuxIdleProbe final : public IdleProbe {
public:
    // `display` is the X display name; empty means $DISPLAY.
    explicit LinuxIdleProbe(QString display = {});
    ~LinuxIdleProbe() override;
    LinuxIdleProbe(const LinuxIdleProbe&) = delete;
    LinuxIdleProbe& operator=(const LinuxIdleProbe&) = delete;

    qint64 idleMilliseconds() override;

    // The single sources, exposed so that each can be checked on its own.
    // Nothing when that source is not available.
    std::optional<qint64> fromX11();
    std::optional<qint64> fromScreenSaverService();
    std::optional<qint64> fromMutterIdleMonitor();

private:
    QString _displayName;
    Display* _display = nullptr;
    bool _x11Tried = false;
    bool _x11Usable = false;
    bool _x11Lost = false;
    bool _screenSaverGone = false;
    bool _mutterGone = false;
};

} // namespace selvarin
