#pragma once

namespace selvarin {

// Whether the main window has the keyboard focus; the conversation state reads
// it to decide if an arriving message is read at once.
class WindowFocus {
public:
    virtual ~WindowFocus() = default;
    virtual bool isWindowFocused() const = 0;
};

} // namespace selvarin
