// The command line's grammar: commands with their arguments, options in any
// place, and the usage errors a script gets for a malformed line.
#include "cli/cli_app.h"
#include "cli/cli_options.h"
#include "services/preferences_store.h"

#include <QtTest>

using namespace selvarin;
using namespace selvarin::cli;

// Each test feeds a token list to CliOptions::parse, which returns either the parsed options or a
// QString describing the usage error.
class TestCliOptions : public QObject {
    Q_OBJECT
private slots:
    void parse_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<int>("hangupAfter"); // 0: not given

        // The defaults encode the expected parse of a line with no options: no profile folder, a
        // 60-second timeout and no hang-up timer (0 in the last column).
        auto row = [](const char* name, const char* line, const char* command,
                      QStringList arguments, const char* profile = "", int timeout = 60,
                      int hangupAfter = 0) {
            QTest::newRow(name) << QString(line) << QString(command) << arguments
                                << QString(profile) << timeout << hangupAfter;
        };
        row("bare command", "contacts", "contacts", {});
        row("profile first", "--profile /p/a contacts", "contacts", {}, "/p/a");
        row("profile last", "groups --profile /p/b", "groups", {}, "/p/b");
        row("profile between", "history --profile=/p/c 42", "history", {"42"}, "/p/c");
        row("login email", "login ada@example.test", "login", {"ada@example.test"});
        // The words after search are joined with single spaces into one argument.
        row("search words joined", "search release build", "search", {"release build"});
        // A double dash ends option parsing, so a following token that starts with "--" is taken
        // as search text.
        row("search after double dash", "search -- --not-an-option", "search", {"--not-an-option"});
        row("call with timers", "call 7 --timeout-seconds 5 --hangup-after-seconds=2", "call",
            {"7"}, "", 5, 2);
        row("accept with timeout", "--timeout-seconds 90 accept", "accept", {}, "", 90);
        row("reject", "reject", "reject", {});
        row("hangup", "hangup --profile /p", "hangup", {}, "/p");
        // The first word after send is the user id; everything after it is joined into a single
        // text argument.
        row("send keeps its text whole", "send 3 hello there", "send", {"3", "hello there"});
        row("send-file", "send-file 3 /tmp/a.png", "send-file", {"3", "/tmp/a.png"});
    }

    void parse() {
        QFETCH(QString, line);
        QFETCH(QString, command);
        QFETCH(QStringList, arguments);
        QFETCH(QString, profile);
        QFETCH(int, timeout);
        QFETCH(int, hangupAfter);
        // The line is split on single spaces, so each row's tokens are exactly its space-separated
        // words.
        const auto parsed = CliOptions::parse(line.split(u' '));
        const QString* problem = std::get_if<QString>(&parsed);
        QVERIFY2(!problem, problem ? qPrintable(*problem) : "");
        const CliOptions& options = std::get<CliOptions>(parsed);
        QCOMPARE(options.command, command);
        QCOMPARE(options.arguments, arguments);
        QCOMPARE(options.profileDir, profile);
        QCOMPARE(options.timeoutSeconds, timeout);
        // An unset hang-up timer maps to 0 here, matching the column's convention for "not given".
        QCOMPARE(options.hangupAfterSeconds.value_or(0), hangupAfter);
        QVERIFY(!options.help);
    }

    // Each message is matched as a substring of the error, so a row pins only the key phrase, not
    // the whole wording.
    void usageErrors_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing") << QStringList{} << "no command given";
        QTest::newRow("only a profile") << QStringList{"--profile", "/p"} << "no command given";
        QTest::newRow("unknown command") << QStringList{"frobnicate"} << "unknown command";
        QTest::newRow("unknown option")
            << QStringList{"contacts", "--verbose"} << "unknown option --verbose";
        QTest::newRow("profile without folder")
            << QStringList{"contacts", "--profile"} << "--profile needs a value";
        QTest::newRow("empty profile")
            << QStringList{"contacts", "--profile="} << "--profile needs a folder";
        QTest::newRow("login without email")
            << QStringList{"login"} << "usage: selvarin-cli login <email>";
        QTest::newRow("history without id")
            << QStringList{"history"} << "usage: selvarin-cli history <user-id>";
        QTest::newRow("history with two ids")
            << QStringList{"history", "1", "2"} << "usage: selvarin-cli history <user-id>";
        QTest::newRow("history with a name") << QStringList{"history", "ada"} << "is not an id";
        // Zero is refused as an id just like a name, so ids must be positive numbers.
        QTest::newRow("call user zero") << QStringList{"call", "0"} << "is not an id";
        QTest::newRow("search without text")
            << QStringList{"search"} << "usage: selvarin-cli search <text>...";
        // A search text made only of blanks is refused, not sent as an empty query.
        QTest::newRow("search of blanks") << QStringList{"search", " "} << "the text is empty";
        QTest::newRow("contacts with an argument")
            << QStringList{"contacts", "x"} << "usage: selvarin-cli contacts";
        QTest::newRow("timeout of zero")
            << QStringList{"call", "7", "--timeout-seconds", "0"} << "whole number of seconds";
        QTest::newRow("timeout not a number")
            << QStringList{"accept", "--timeout-seconds=soon"} << "whole number of seconds";
        // The timer options are accepted only by commands that use them; a listing or reject names
        // the option it does not take.
        QTest::newRow("timeout on a listing") << QStringList{"contacts", "--timeout-seconds", "5"}
                                              << "contacts does not take --timeout-seconds";
        QTest::newRow("hang-up timer on reject")
            << QStringList{"reject", "--hangup-after-seconds", "3"}
            << "reject does not take --hangup-after-seconds";
        QTest::newRow("send without text")
            << QStringList{"send", "3"} << "usage: selvarin-cli send <user-id> <text>...";
    }

    void usageErrors() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const auto parsed = CliOptions::parse(args);
        const QString* problem = std::get_if<QString>(&parsed);
        QVERIFY(problem);
        QVERIFY2(problem->contains(message), qPrintable(*problem));
    }

    // Either --help or -h yields options with help set, even alongside an unknown command or a
    // call with no id.
    void helpWinsOverAnythingElse() {
        for (const QStringList& args : {QStringList{"--help"}, QStringList{"call", "-h"},
                                        QStringList{"frobnicate", "--help"}}) {
            const auto parsed = CliOptions::parse(args);
            QVERIFY(std::holds_alternative<CliOptions>(parsed));
            QVERIFY(std::get<CliOptions>(parsed).help);
        }
    }

    // Default options point at PreferencesStore::defaultPath; with a profile folder set, the
    // preferences file is preferences.json inside it.
    void profileChoosesThePreferencesFile() {
        CliOptions options;
        QCOMPARE(options.preferencesPath(), PreferencesStore::defaultPath());
        options.profileDir = QStringLiteral("/tmp/selvarin-profile");
        QCOMPARE(options.preferencesPath(),
                 QStringLiteral("/tmp/selvarin-profile/preferences.json"));
    }

    // The grammar, the help text and what runs must name the same commands.
    void everyCommandRunsAndIsDocumented() {
        const QString usage = CliOptions::usage();
        // Together with the loop below, this requires a one-to-one match between the parser's
        // commands and the runnable table: equal counts, each spec name mapping to an entry with a
        // runnable handler.
        QCOMPARE(commandTable().size(), CliOptions::commands().size());
        for (const CommandSpec& spec : CliOptions::commands()) {
            QVERIFY2(commandTable().value(spec.name).run, qPrintable(spec.name));
            // A command counts as documented only if the usage text contains it after two leading
            // spaces and before a space.
            QVERIFY2(usage.contains(QStringLiteral("  ") + spec.name + u' '),
                     qPrintable(spec.name));
        }
    }
};

QTEST_GUILESS_MAIN(TestCliOptions)
#include "tst_cli_options.moc"
