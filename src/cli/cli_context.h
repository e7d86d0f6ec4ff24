#pragma once

#include "services/future_chain.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <exception>
#include <functional>

namespace selvarin::cli {

class CliSession;
class CliSignalWatcher;
struct CliOptions;

// What every command gets: the profile's object graph, the parsed command
// line, and the watcher that reports SIGINT and SIGTERM. Commands that live
// on the event loop hang from `scope`, which goes before the session: they
// unregister from the session's socket as they are destroyed.
struct CliContext {
    CliSession& session;
    const CliOptions& options;
    CliSignalWatcher& interrupts;
    QObject& scope;
};

// A command's run: its future gives the process exit status.
using CliCommand = std::function<QFuture<int>(CliContext&)>;

// Exit statuses shared by all commands.
namespace exitcode {
constexpr int ok = 0;
constexpr int failure = 1;
// A malformed command line is a failure like any other, so that 2 keeps one
// meaning a script can rely on.
constexpr int usage = 1;
// send and send-group: the message waits in the outbox for the service.
constexpr int queued = 2;
constexpr int timedOut = 3;
} // namespace exitcode

QFuture<int> finished(int code);
// Says on stderr why there is no session to work with; false then.
bool requireSignedIn(CliSession& session);
// A failure as a person reads it: the service's own reason when it gave one.
QString errorText(const std::exception_ptr& error);
// Says on stderr "<what> failed: " and the reason.
void reportFailure(const QString& what, const std::exception_ptr& error);

// Runs `onResult` with the result of `future` and finishes with its exit
// status; a failure is reported as "<what> failed: <reason>" with status 1.
template <typename T, typename OnResult>
QFuture<int> exitAfter(const QFuture<T>& future, QObject* context, const QString& what,
                       OnResult&& onResult) {
    auto code = std::make_shared<int>(exitcode::failure);
    return chain<int>(settle(
                          future, context,
                          [code, ok = std::forward<OnResult>(onResult)](const T& result) mutable {
                              *code = ok(result);
                          },
                          [what](const std::exception_ptr& error) { reportFailure(what, error); }),
                      context, [code] { return *code; });
}

} // namespace selvarin::cli
