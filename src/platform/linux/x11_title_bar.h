#pragma once

#include "platform/title_bar.h"

#include <QPointer>
#include <QString>

class QWindow;

namespace selvarin {

// Asks the window manager for the dark or light variant of the title bar through
// the `_GTK_THEME_VARIANT` property of the X11 window. Window managers that do
// not follow the property leave the caption as it is; without X11 (Wayland,
// offscreen) setDark reports false.
class X11TitleBar final : public TitleBar {
public:
    // The main window is found by its exact title, like start-up leaves it.
    explicit X11TitleBar(QString windowTitle = QStringLiteral("Selvarin"));

    bool setDark(bool dark) override;

    // The main window, found once by title and then kept for the run: the title
    // later gains an unread count and would no longer match. Null until found.
    QWindow* _resolveWindow();

private:
    QString _title;
    QPointer<QWindow> _window;
};

} // namespace selvarin
