/*
 * Parses the command line into CliOptions and holds the command grammar that both the parser and
 * the help text read. parse makes one pass that separates options from words, then checks the
 * words against the command's spec: how many there are, whether the leading ones are ids, which
 * timer options the command allows, and it joins free text into one argument. Every problem comes
 * back as the string side of the variant instead of options.
 */
#include "cli/cli_options.h"

#include "services/preferences_store.h"

#include <QDir>
#include <limits>

namespace selvarin::cli {

namespace {

const QString kProfile = QStringLiteral("--profile");
const QString kTimeout = QStringLiteral("--timeout-seconds");
const QString kHangupAfter = QStringLiteral("--hangup-after-seconds");

// A positive whole number of a sensible size; anything else is a usage error.
std::optional<qint64> positiveNumber(const QString& text, qint64 max) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value <= 0 || value > max || text.startsWith(u'+'))
        return std::nullopt;
    return value;
}

} // namespace

// Without --profile the program's own preferences file is used; a relative folder is taken from
// the current directory, so --profile p gives <current directory>/p/preferences.json.
QString CliOptions::preferencesPath() const {
    if (profileDir.isEmpty())
        return PreferencesStore::defaultPath();
    return QDir(profileDir).absoluteFilePath(QStringLiteral("preferences.json"));
}

const QList<CommandSpec>& CliOptions::commands() {
    // Arguments: name, synopsis, summary, fewest and most words (-1: free
    // text), leading ids, and whether the call timers apply.
    auto spec = [](const char* name, const char* synopsis, const char* summary, int minArgs,
                   int maxArgs, int idArgs = 0, bool timeout = false, bool hangupAfter = false) {
        return CommandSpec{QString::fromLatin1(name),
                           QString::fromLatin1(synopsis),
                           QString::fromLatin1(summary),
                           minArgs,
                           maxArgs,
                           idArgs,
                           timeout,
                           hangupAfter};
    };
    // Built once; its order is the order of the help text, and find hands out pointers into it
    // that stay valid for the whole run.
    static const QList<CommandSpec> table{
        spec("login", "<email>", "sign in; password from SELVARIN_PASSWORD or a line of stdin", 1,
             1),
        spec("logout", "", "sign out and forget the stored session", 0, 0),
        spec("whoami", "", "the stored user", 0, 0),
        spec("contacts", "", "one line per contact", 0, 0),
        spec("groups", "", "one line per group", 0, 0),
        spec("history", "<user-id>", "the newest page of a conversation, oldest message first", 1,
             1, 1),
        spec("search", "<text>...", "one line per message found in every conversation", 1, -1),
        spec("listen", "",
             "print every live event and send what the outbox holds, until SIGINT or SIGTERM", 0,
             0),
        spec("call", "<user-id>", "place a call and print its states until it ends", 1, 1, 1, true,
             true),
        spec("accept", "", "wait for an incoming call, answer it and stay until it ends", 0, 0, 0,
             true, true),
        spec("reject", "", "wait for an incoming call and decline it", 0, 0, 0, true),
        spec("hangup", "", "end this user's most recent ongoing call, wherever it runs", 0, 0),
        spec("call-logs", "", "one line per entry of the call history, newest first", 0, 0),
        spec("send", "<user-id> <text>...", "send a message and wait for the service to confirm it",
             2, -1, 1),
        spec("send-group", "<group-id> <text>...", "the same in a group", 2, -1, 1),
        spec("send-file", "<user-id> <path>", "upload a file to a conversation", 2, 2, 1),
    };
    return table;
}

const CommandSpec* CliOptions::find(const QString& name) {
    for (const CommandSpec& spec : commands())
        if (spec.name == name)
            return &spec;
    return nullptr;
}

std::variant<CliOptions, QString> CliOptions::parse(const QStringList& args) {
    CliOptions out;
    QStringList words;
    bool timeoutGiven = false;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // A word is anything after "--", anything not starting with '-', or a lone "-"; for
        // example, text that begins with '-' has to follow "--".
        if (optionsEnded || !arg.startsWith(u'-') || arg == QLatin1String("-")) {
            words.append(arg);
            continue;
        }
        if (arg == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // Help only sets the flag and parsing goes on, so an unknown or malformed option after
        // --help is still an error.
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            out.help = true;
            continue;
        }
        // "--name value" and "--name=value" both work.
        QString name = arg;
        std::optional<QString> value;
        // Only the first '=' splits, so --profile=a=b names the folder a=b.
        if (const qsizetype eq = arg.indexOf(u'='); eq > 0) {
            name = arg.left(eq);
            value = arg.mid(eq + 1);
        }
        if (name != kProfile && name != kTimeout && name != kHangupAfter)
            return QStringLiteral("unknown option %1").arg(name);
        // The next argument is taken as the value even when it starts with '-': "--timeout-seconds
        // --profile" takes "--profile" and then fails the number check.
        if (!value) {
            if (i + 1 >= args.size())
                return QStringLiteral("%1 needs a value").arg(name);
            value = args[++i];
        }
        if (name == kProfile) {
            if (value->isEmpty())
                return QStringLiteral("--profile needs a folder");
            out.profileDir = *value;
            continue;
        }
        // A day is far more than any call or wait should last.
        const auto seconds = positiveNumber(*value, 86400);
        if (!seconds)
            return QStringLiteral("%1 takes a whole number of seconds from 1 to 86400").arg(name);
        if (name == kTimeout) {
            out.timeoutSeconds = int(*seconds);
            timeoutGiven = true;
        } else {
            out.hangupAfterSeconds = int(*seconds);
        }
    }
    // Help returns before any command check, so --help works alone or next to any words.
    if (out.help)
        return out;

    if (words.isEmpty())
        return QStringLiteral("no command given");
    out.command = words.takeFirst();
    const CommandSpec* spec = find(out.command);
    if (!spec)
        return QStringLiteral("unknown command \"%1\"").arg(out.command);
    // For example "send <user-id> <text>..."; trimming drops the trailing space when the synopsis
    // is empty, so logout gives "logout".
    const QString shape = (spec->name + u' ' + spec->synopsis).trimmed();
    if (words.size() < spec->minArgs || (spec->maxArgs >= 0 && words.size() > spec->maxArgs))
        return QStringLiteral("usage: selvarin-cli %1").arg(shape);
    // Ids only need to be positive whole numbers that fit in 64 bits.
    for (int i = 0; i < spec->idArgs; ++i)
        if (!positiveNumber(words[i], std::numeric_limits<qint64>::max()))
            return QStringLiteral("%1: \"%2\" is not an id (a positive whole number)")
                .arg(spec->name, words[i]);
    // Tracked on its own because timeoutSeconds is a plain number, while hangupAfterSeconds is
    // optional and is tested directly.
    if (timeoutGiven && !spec->takesTimeout)
        return QStringLiteral("%1 does not take --timeout-seconds").arg(spec->name);
    if (out.hangupAfterSeconds && !spec->takesHangupAfter)
        return QStringLiteral("%1 does not take --hangup-after-seconds").arg(spec->name);

    // Free text after the ids is one argument, however the shell split it.
    if (spec->maxArgs < 0 && words.size() > spec->idArgs + 1) {
        const QString text = words.mid(spec->idArgs).join(u' ');
        words = words.mid(0, spec->idArgs);
        words.append(text);
    }
    // words.last() always exists here, because every free-text command needs at least one word;
    // text made only of spaces is refused.
    if (spec->maxArgs < 0 && words.last().trimmed().isEmpty())
        return QStringLiteral("%1: the text is empty").arg(spec->name);
    out.arguments = words;
    return out;
}

QString CliOptions::usage() {
    QString text = QStringLiteral(
        "Usage: selvarin-cli <command> [arguments] [--profile DIR]\n"
        "\n"
        "The command-line front end of Selvarin. It uses the program's own session,\n"
        "storage and connection code; output meant for scripts is one compact JSON\n"
        "object per line on stdout, reasons for failures go to stderr.\n"
        "\n"
        "Commands:\n");
    // leftJustified pads each shape to 31 characters so the summaries line up; a longer shape is
    // kept whole and pushes its summary right.
    for (const CommandSpec& spec : commands()) {
        const QString shape = (spec.name + u' ' + spec.synopsis).trimmed();
        text += QStringLiteral("  %1  %2\n").arg(shape.leftJustified(31), spec.summary);
    }
    text += QStringLiteral(
        "\n"
        "Options:\n"
        "  --profile DIR                    keep the preferences, protected session and\n"
        "                                   outbox in DIR/preferences.json instead of the\n"
        "                                   program's own profile\n"
        "  --timeout-seconds N              call: how long to wait for an answer; accept,\n"
        "                                   reject: how long to wait for an incoming call\n"
        "                                   (default 60)\n"
        "  --hangup-after-seconds N         call, accept: hang up N seconds after the call\n"
        "                                   connects\n"
        "  -h, --help                       this text\n"
        "\n"
        "The service origin comes from SELVARIN_SERVICE_ORIGIN, as for the program.\n"
        "Session tokens are stored only in protected form, through the desktop's Secret\n"
        "Service; without one, login refuses to start.\n"
        "\n"
        "Calls run their signalling only (this build has no media engine). call, accept\n"
        "and reject print {\"event\":\"ready\"} once they are connected, then one\n"
        "{\"event\":\"state\",...} line per change of the call and a last\n"
        "{\"event\":\"done\",\"reason\":...} line. A running call or accept hangs up on\n"
        "SIGINT or SIGTERM and exits 0; so does listen, which stops listening. hangup ends\n"
        "the call over the service for another process or device of the same user: the\n"
        "other party is told, but a call or accept process of this same profile is not,\n"
        "so stop that one with a signal instead.\n"
        "\n"
        "send and send-group take the program's own path: the message is kept in the\n"
        "profile's outbox until the service confirms it, and the confirmed message is\n"
        "printed. When the service cannot be reached they print\n"
        "{\"event\":\"queued\",\"temp_id\":...} and exit 2 at once; the message leaves\n"
        "with the next listen, send or send-group of the profile, and listen prints\n"
        "{\"event\":\"confirmed\",...} for each one the service confirms. Without a\n"
        "confirmation 20 s after it left, the command fails and the message stays queued.\n"
        "send-file prints {\"event\":\"progress\",\"sent\":N,\"total\":M} lines, then the\n"
        "message; a blocked type or a file over 2 GB is refused before any upload, and\n"
        "a failed upload is not queued.\n"
        "\n"
        "Exit status: 0 done, 1 failure (a malformed command line too), 2 queued\n"
        "(send, send-group),\n"
        "3 nothing happened in time (no answer, or no incoming call).\n");
    return text;
}

} // namespace selvarin::cli
