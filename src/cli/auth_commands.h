#pragma once

#include <QFuture>

namespace selvarin::cli {

struct CliContext;

// Signing in and out, and who is signed in. The session is kept exactly as
// the program keeps it, so the program and these commands share one profile.
QFuture<int> runLogin(CliContext& context);
QFuture<int> runLogout(CliContext& context);
QFuture<int> runWhoami(CliContext& context);

} // namespace selvarin::cli
