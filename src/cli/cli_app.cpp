#include "cli/cli_app.h"

#include "cli/auth_commands.h"
#include "cli/call_command.h"
#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli/cli_session.h"
#include "cli/cli_signal_watcher.h"
#include "cli/hangup_command.h"
#include "cli/listen_command.h"
#include "cli/listing_commands.h"
#include "config/api_config.h"

#include <QCoreApplication>
#include <QLoggingCategory>

namespace selvarin::cli {

namespace {

// Sending needs the conversation state objects; until the command line is
// wired to them these say so instead of half-working.
QFuture<int> notAvailableYet(CliContext& context) {
    CliOutput::error(QStringLiteral("%1: not available yet").arg(context.options.command));
    return finished(exitcode::failure);
}

CliCommand callCommand(CallCommand::Mode mode) {
    return [mode](CliContext& context) {
        return (new CallCommand(context, mode, &context.scope))->run();
    };
}

// The command line is for scripts: the library's chatter stays out of the
// way unless QT_LOGGING_RULES asks for it. Warnings still reach stderr.
void quietLibraryLogs() {
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
}

} // namespace

const QHash<QString, CommandEntry>& commandTable() {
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
              // Nothing sends yet, so there is no outbox to flush when the link comes up.
              return (new ListenCommand(context, ListenCommand::OutboxFlush(), &context.scope))
                  ->run();
          },
          true}},
        {"call", {callCommand(CallCommand::Mode::place), true}},
        {"accept", {callCommand(CallCommand::Mode::accept), true}},
        {"reject", {callCommand(CallCommand::Mode::reject), true}},
        {"hangup", {runHangup, false}},
        {"send", {notAvailableYet, false}},
        {"send-group", {notAvailableYet, false}},
        {"send-file", {notAvailableYet, false}},
    };
    return table;
}

int runCli(const QStringList& arguments) {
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
    if (const std::optional<QString> problem = ApiConfig::initFromEnvironment()) {
        CliOutput::error(QStringLiteral("cannot use the chat service: %1").arg(*problem));
        return exitcode::failure;
    }
    quietLibraryLogs();

    const CommandEntry entry = commandTable().value(options.command);
    Q_ASSERT(entry.run);
    int code = exitcode::failure;
    CliSignalWatcher interrupts;
    CliSession session(options.preferencesPath(), QUrl(ApiConfig::origin()));
    QObject scope;
    CliContext context{session, options, interrupts, scope};
    auto quit = [&code, &session](int result) {
        code = result;
        whenFinished(session.shutdown(), &session,
                     [](QFuture<void>) { QCoreApplication::exit(0); });
    };
    if (entry.handlesInterrupts && !interrupts.install())
        CliOutput::error(QStringLiteral("SIGINT and SIGTERM will stop this command abruptly"));
    settle(
        session.start(), &session,
        [&] {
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
