#pragma once

#include <QFuture>

namespace selvarin::cli {

struct CliContext;

// The read-only commands: each asks the chat service once through the
// program's REST layer and prints one JSON line per entry.
QFuture<int> runContacts(CliContext& context);
QFuture<int> runGroups(CliContext& context);
// The newest page of a direct conversation, printed oldest message first so
// that the output reads like the conversation.
QFuture<int> runHistory(CliContext& context);
QFuture<int> runSearch(CliContext& context);
QFuture<int> runCallLogs(CliContext& context);

} // namespace selvarin::cli
