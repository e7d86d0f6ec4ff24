#pragma once

#include "cli/cli_context.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace selvarin::cli {

struct CommandEntry {
    CliCommand run;
    // Long-running commands end themselves cleanly on SIGINT and SIGTERM;
    // the others are simply stopped.
    bool handlesInterrupts = false;
};

// What each command of the grammar runs. Every command of
// CliOptions::commands() has an entry.
const QHash<QString, CommandEntry>& commandTable();

// The whole run of one command line (arguments with the program name first)
// inside a running QCoreApplication; gives the exit status.
int runCli(const QStringList& arguments);

} // namespace selvarin::cli
