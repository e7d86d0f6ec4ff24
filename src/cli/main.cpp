#include "cli/cli_app.h"

#include <QCoreApplication>

int main(int argc, char* argv[]) {
    // The same names as the program: they pick the same per-user folders.
    QCoreApplication::setApplicationName(QStringLiteral("Selvarin"));
    QCoreApplication::setOrganizationName(QStringLiteral("Selvarin"));
    QCoreApplication app(argc, argv);
    return selvarin::cli::runCli(QCoreApplication::arguments());
}
