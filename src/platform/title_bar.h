#pragma once

namespace selvarin {

// Switches the main window's native title bar between the dark caption and the
// system's default look.
class TitleBar {
public:
    virtual ~TitleBar() = default;
    // True when the window system took the change; false when the window was
    // not found or the window system cannot do it.
    virtual bool setDark(bool dark) = 0;
};

} // namespace selvarin
