/*
 * Ends the current call: it reads the call history, picks the newest call still ringing or
 * ongoing, asks the service to end it, then connects the socket and sends a call end to the other
 * party. Each step runs as a continuation on the session's event loop. Every path finishes the
 * returned future with one exit code, printing a hung_up event line on success or a reason on
 * stderr otherwise.
 */
#include "cli/hangup_command.h"

#include "cli/cli_context.h"
#include "cli/cli_output.h"
#include "cli/cli_session.h"
#include "services/chat_service.h"
#include "services/websocket_service.h"

#include <QPromise>

namespace selvarin::cli {

namespace {

bool isOngoing(const CallLog& log) {
    // Only these two statuses count as a call that can still be ended.
    return log.status == QLatin1String("ongoing") || log.status == QLatin1String("ringing");
}

} // namespace

QFuture<int> runHangup(CliContext& context) {
    CliSession& session = context.session;
    // Without a stored session nothing is asked of the service, and the future comes back already
    // finished with the failure code.
    if (!requireSignedIn(session))
        return finished(exitcode::failure);
    auto promise = std::make_shared<QPromise<int>>();
    promise->start();
    auto done = [promise](int code) {
        promise->addResult(code);
        promise->finish();
    };
    settle(
        session.chat().getCallLogs(), &session,
        [&session, done](const QList<CallLog>& logs) {
            // The newest entry has the highest id.
            std::optional<CallLog> call;
            // An empty history, or one with no ringing or ongoing call, leaves call empty.
            for (const CallLog& log : logs)
                if (isOngoing(log) && (!call || log.id > call->id))
                    call = log;
            if (!call) {
                CliOutput::error(QStringLiteral("there is no ongoing call to end"));
                done(exitcode::failure);
                return;
            }
            settle(
                session.chat().endCall(call->id), &session,
                [&session, done, call] {
                    whenFinished(session.connectSocket(), &session,
                                 [&session, done, call](QFuture<bool> connected) {
                                     // A future without a result counts as a failed connection,
                                     // the same as false; by then the service has already ended
                                     // the call.
                                     if (connected.resultCount() == 0 || !connected.result()) {
                                         CliOutput::error(QStringLiteral(
                                             "the call was ended, but the other party could not "
                                             "be told: no socket connection"));
                                         done(exitcode::failure);
                                         return;
                                     }
                                     // The room name is not in the history; the end needs only
                                     // the call and the other party.
                                     session.webSocket().callEnd(call->otherUser.id, call->id,
                                                                 QString());
                                     CliOutput::line({{"event", "hung_up"}, {"call_id", call->id}});
                                     done(exitcode::ok);
                                 });
                },
                [done](const std::exception_ptr& error) {
                    reportFailure(QStringLiteral("Ending the call"), error);
                    done(exitcode::failure);
                });
        },
        [done](const std::exception_ptr& error) {
            reportFailure(QStringLiteral("Call logs"), error);
            done(exitcode::failure);
        });
    return promise->future();
}

} // namespace selvarin::cli
