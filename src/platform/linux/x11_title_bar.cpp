/*
 * Sets the _GTK_THEME_VARIANT property on the main window's X11 window through the XCB connection
 * Qt already holds. setDark finds the window by title, then the X connection, then interns the two
 * atoms and replaces the property. It fails with a logged reason at whichever step is missing.
 */
#include "platform/linux/x11_title_bar.h"

#include "core/log.h"

#include <QGuiApplication>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace selvarin {

namespace {

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    // Passing 0 for only-if-exists lets the server create the atom. A failed request gives a null
    // reply, which becomes XCB_ATOM_NONE, and free(nullptr) does nothing.
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, uint16_t(strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

} // namespace

X11TitleBar::X11TitleBar(QString windowTitle) : _title(std::move(windowTitle)) {}

// A QPointer clears itself when its window is destroyed, so the next call searches by title again.
QWindow* X11TitleBar::_resolveWindow() {
    if (_window)
        return _window;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->title() == _title) {
            _window = window;
            break;
        }
    }
    return _window;
}

bool X11TitleBar::setDark(bool dark) {
    QWindow* window = _resolveWindow();
    if (!window) {
        qCWarning(lcPlatform).noquote() << "Title bar: no window titled" << _title;
        return false;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) {
        qCInfo(lcPlatform).noquote()
            << "Title bar: not on X11, caption left as it is:" << QGuiApplication::platformName();
        return false;
    }
    const auto xid = xcb_window_t(window->winId()); // creates the native window if needed
    const xcb_atom_t variant = internAtom(c, "_GTK_THEME_VARIANT");
    const xcb_atom_t utf8 = internAtom(c, "UTF8_STRING");
    if (variant == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE) {
        qCWarning(lcPlatform) << "Title bar: X server refused the property name";
        return false;
    }
    const QByteArray value = dark ? QByteArrayLiteral("dark") : QByteArrayLiteral("light");
    // Format 8 makes the length a byte count: 4 for "dark", 5 for "light". The checked request
    // together with xcb_request_check waits for the server's answer, so an X error is caught here.
    const xcb_void_cookie_t cookie = xcb_change_property_checked(
        c, XCB_PROP_MODE_REPLACE, xid, variant, utf8, 8, uint32_t(value.size()), value.constData());
    if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
        qCWarning(lcPlatform) << "Title bar: X error" << int(error->error_code);
        free(error);
        return false;
    }
    return true;
}

} // namespace selvarin
