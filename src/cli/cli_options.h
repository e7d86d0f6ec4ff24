#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

namespace selvarin::cli {

// One command of the command line: its name, the words it takes and which
// of the call options make sense for it. The usage text is made from this
// table, so what --help says and what the parser accepts cannot drift apart.
struct CommandSpec {
    QString name;
    QString synopsis; // the arguments as shown in the usage text
    QString summary;
    int minArgs = 0;
    // -1: any number from minArgs on, joined by single blanks into one text.
    int maxArgs = 0;
    // The leading arguments that name a user or group and must be a
    // positive whole number.
    int idArgs = 0;
    bool takesTimeout = false;
    bool takesHangupAfter = false;
};

// What a command line asked for. Every command takes --profile; the call
// commands also take their timers.
struct CliOptions {
    static constexpr int kDefaultTimeoutSeconds = 60;

    QString command;
    QStringList arguments;
    // Empty: the program's own profile.
    QString profileDir;
    int timeoutSeconds = kDefaultTimeoutSeconds;
    std::optional<int> hangupAfterSeconds;
    bool help = false;

    // The preferences file of the chosen profile.
    QString preferencesPath() const;
    // The first argument as an id; only for commands whose table entry says so.
    qint64 idArgument() const { return arguments.value(0).toLongLong(); }

    static const QList<CommandSpec>& commands();
    static const CommandSpec* find(const QString& name);

    // `args` without the program name. A usage error comes back as its text.
    static std::variant<CliOptions, QString> parse(const QStringList& args);
    static QString usage();
};

} // namespace selvarin::cli
