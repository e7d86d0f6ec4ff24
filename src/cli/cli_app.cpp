/*
 * Maps each command name to its run and drives one command line from start to end: parsing, help,
 * the service configuration, then a session whose start must settle before the command runs. The
 * command's future gives the exit status; quit stores it, shuts the session down and leaves the
 * event loop, and runCli then returns the stored code. Objects the commands create hang from a
 * local scope object rather than being deleted when their command finishes.
 */
#include "cli/cli_app.h"

#include "cli/auth_commands.h"
#include "cli/call_command.h"
#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli/cli_records.h"
#include "cli/cli_session.h"
#include "cli/cli_signal_watcher.h"
#include "cli/hangup_command.h"
#include "cli/listen_command.h"
#include "cli/listing_commands.h"
#include "cli/send_file_command.h"
#include "cli/send_text_command.h"
#include "config/api_config.h"
#include "models/message.h"
#include "providers/chat_provider.h"
#include "providers/group_provider.h"

#include <QCoreApplication>
#include <QLoggingCategory>

namespace selvarin::cli {

namespace {

// listen sends what earlier commands left in the outbox: the conversation
// states send it as soon as they exist on a live link, and again at every
// reconnection, and each confirmation gets its own line beside the frames.
void startOutboxFlush(CliSession& session, ListenCommand& listen) {
    // One handler serves both the chat and the group state; listen is the connection context, so
    // the connections go when listen is destroyed.
    auto confirmed = [&listen](const QString& tempId, const ChatMessage& message) {
        listen.printLine(
            {{"event", "confirmed"}, {"temp_id", tempId}, {"message", recordJson(message)}});
    };
    QObject::connect(&session.chats(), &ChatProvider::messageConfirmed, &listen, confirmed);
    QObject::connect(&session.groups(), &GroupProvider::messageConfirmed, &listen, confirmed);
}

CliCommand callCommand(CallCommand::Mode mode) {
    return [mode](CliContext& context) {
        // Owned by the scope, not deleted when the call ends; it lives until runCli returns.
        return (new CallCommand(context, mode, &context.scope))->run();
    };
}

// The command line is for scripts: the library's chatter stays out of the
// way unless QT_LOGGING_RULES asks for it. Warnings still reach stderr.
void quietLibraryLogs() {
    // Applies only when QT_LOGGING_RULES is unset or empty; any set value is left fully in charge.
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
}

} // namespace

const QHash<QString, CommandEntry>& commandTable() {
    // Built once on first use; only listen and the three call commands handle interrupts
    // themselves.
    static const QHash<QString, CommandEntry> table{
        {"login", {runLogin, false}},
        {"logout", {runLogout, false}},
        {"whoami", {runWhoami, false}},
        {"contacts", {runContacts, false}},
        {"groups", {runGroups, false}},
        {"history", {runHistory, false}},
        {"search", {runSearch, false}},
        {"call-logs", {runCallLogs, false}},
        {"listen",
         {[](CliContext& context) {
              return (new ListenCommand(context, startOutboxFlush, &context.scope))->run();
          },
          true}},
        {"call", {callCommand(CallCommand::Mode::place), true}},
        {"accept", {callCommand(CallCommand::Mode::accept), true}},
        {"reject", {callCommand(CallCommand::Mode::reject), true}},
        {"hangup", {runHangup, false}},
        {"send", {runSend, false}},
        {"send-group", {runSendGroup, false}},
        {"send-file", {runSendFile, false}},
    };
    return table;
}

int runCli(const QStringList& arguments) {
    // mid(1) drops the program name.
    const auto parsed = CliOptions::parse(arguments.mid(1));
    if (const QString* problem = std::get_if<QString>(&parsed)) {
        CliOutput::error(*problem + QStringLiteral(" (see selvarin-cli --help)"));
        return exitcode::usage;
    }
    const CliOptions& options = std::get<CliOptions>(parsed);
    if (options.help) {
        CliOutput::text(CliOptions::usage());
        return exitcode::ok;
    }
    // Checked before any session exists, so a bad service configuration touches no profile.
    if (const std::optional<QString> problem = ApiConfig::initFromEnvironment()) {
        CliOutput::error(QStringLiteral("cannot use the chat service: %1").arg(*problem));
        return exitcode::failure;
    }
    quietLibraryLogs();

    // A name missing from the table would give a default entry with an empty run; parse accepts
    // only names from CliOptions::commands(), so the assertion holds as long as the two tables
    // agree.
    const CommandEntry entry = commandTable().value(options.command);
    Q_ASSERT(entry.run);
    // Stays a failure unless quit stores another status.
    int code = exitcode::failure;
    CliSignalWatcher interrupts;
    CliSession session(options.preferencesPath(), QUrl(ApiConfig::origin()));
    // Declared after the session so that it is destroyed first, taking the commands with it while
    // the session and its socket still exist.
    QObject scope;
    CliContext context{session, options, interrupts, scope};
    // The event loop always exits with 0; the real status travels in code, which runCli returns
    // after exec.
    auto quit = [&code, &session](int result) {
        code = result;
        whenFinished(session.shutdown(), &session,
                     [](QFuture<void>) { QCoreApplication::exit(0); });
    };
    // A failed install is only reported; the command still runs.
    if (entry.handlesInterrupts && !interrupts.install())
        CliOutput::error(QStringLiteral("SIGINT and SIGTERM will stop this command abruptly"));
    settle(
        session.start(), &session,
        [&] {
            // A command future that finishes without a result counts as a failure.
            whenFinished(entry.run(context), &session, [quit](QFuture<int> done) {
                quit(done.resultCount() > 0 ? done.result() : exitcode::failure);
            });
        },
        [quit](const std::exception_ptr& error) {
            reportFailure(QStringLiteral("Loading the profile"), error);
            quit(exitcode::failure);
        });
    QCoreApplication::exec();
    return code;
}

} // namespace selvarin::cli
