#pragma once

#include "services/window_focus.h"

namespace selvarin::cli {

// The command line has no window, so nothing it receives counts as seen:
// a message that arrives while a command runs stays unread for the program.
class NoWindowFocus final : public WindowFocus {
public:
    bool isWindowFocused() const override { return false; }
};

} // namespace selvarin::cli
