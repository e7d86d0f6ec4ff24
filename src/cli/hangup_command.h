#pragma once

#include <QFuture>

namespace selvarin::cli {

struct CliContext;

// `hangup`: ends this user's most recent call that is still ringing or
// going on, wherever it was placed or answered. Each command is its own
// process, so it cannot reach another process's call state; it does what a
// hang-up does on the wire instead: the service's end endpoint, then
// "call_end" on the socket so that the other party is told at once.
QFuture<int> runHangup(CliContext& context);

} // namespace selvarin::cli
