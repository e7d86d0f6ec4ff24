/*
 * Each function here checks that the session is signed in, starts one request on the chat service,
 * and turns the future it returns into an exit code, printing one recordJson line per entry
 * through CliOutput. printEach holds the pattern shared by the list commands; runHistory does the
 * same by hand because its result is a page rather than a list.
 */
#include "cli/listing_commands.h"

#include "cli/cli_context.h"
#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli/cli_records.h"
#include "cli/cli_session.h"
#include "services/chat_service.h"

namespace selvarin::cli {

namespace {

template <typename T>
QFuture<int> printEach(CliContext& context, const QFuture<QList<T>>& list, const QString& what) {
    // An empty list prints nothing and still ends with exitcode::ok.
    return exitAfter(list, &context.session, what, [](const QList<T>& entries) {
        for (const T& entry : entries)
            CliOutput::line(recordJson(entry));
        return exitcode::ok;
    });
}

} // namespace

QFuture<int> runContacts(CliContext& context) {
    if (!requireSignedIn(context.session))
        return finished(exitcode::failure);
    return printEach(context, context.session.chat().getContacts(), QStringLiteral("Contacts"));
}

QFuture<int> runGroups(CliContext& context) {
    if (!requireSignedIn(context.session))
        return finished(exitcode::failure);
    return printEach(context, context.session.chat().getGroups(), QStringLiteral("Groups"));
}

QFuture<int> runSearch(CliContext& context) {
    if (!requireSignedIn(context.session))
        return finished(exitcode::failure);
    // QList::value gives an empty string when no query argument was given, and that empty string
    // is what gets searched.
    return printEach(context,
                     context.session.chat().searchMessages(context.options.arguments.value(0)),
                     QStringLiteral("Search"));
}

QFuture<int> runCallLogs(CliContext& context) {
    if (!requireSignedIn(context.session))
        return finished(exitcode::failure);
    return printEach(context, context.session.chat().getCallLogs(), QStringLiteral("Call logs"));
}

QFuture<int> runHistory(CliContext& context) {
    if (!requireSignedIn(context.session))
        return finished(exitcode::failure);
    return exitAfter(context.session.chat().getMessages(context.options.idArgument()),
                     &context.session, QStringLiteral("History"), [](const MessagePage& page) {
                         // Pages come newest first.
                         for (auto it = page.messages.crbegin(); it != page.messages.crend(); ++it)
                             CliOutput::line(recordJson(*it));
                         return exitcode::ok;
                     });
}

} // namespace selvarin::cli
