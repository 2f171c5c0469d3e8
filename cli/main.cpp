// vorsa-cli: the program's harvest, checks, lists and proxy switch behind a terminal.
#include "cli/cli_app.h"
#include "platform/stop_signals.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    // The first Ctrl-C (or SIGTERM) asks the command to stop and write what it has; a second
    // one ends the process at once.
    vorsa::installStopSignals(vorsa::g_cliStopRequested, 130);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vorsadaili"));
    QCoreApplication::setOrganizationName(QStringLiteral("VORSASOFT"));

    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    const int rc = vorsa::runCli(args);

    // Harvest workers and checks that still run end with the process, as in the window.
    std::fflush(nullptr);
    std::quick_exit(rc);
}
