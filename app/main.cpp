#include "app/commandline.h"
#include "app/headlesspresenter.h"
#include "app/unixsignals.h"
#include "server/transferserver.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

int runHeadless(QCoreApplication &app, const QString &programDir)
{
    TransferServer server(programDir);
    HeadlessPresenter presenter(server);
    UnixSignals signalWatcher;
    // SIGINT and SIGTERM end the program as "Fine" does.
    QObject::connect(&signalWatcher, &UnixSignals::terminationRequested, &app, [&] {
        server.stop();
        app.exit(0);
    });
    server.start();
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quordel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORDEL_VERSION));

    const CommandLine commandLine = CommandLine::parse(app.arguments());
    switch (commandLine.action) {
    case CommandLine::Action::ShowHelp:
    case CommandLine::Action::ShowVersion:
        std::fputs(qPrintable(commandLine.message), stdout);
        return 0;
    case CommandLine::Action::Fail:
        std::fprintf(stderr, "quordel: %s Try --help.\n", qPrintable(commandLine.message));
        return 2;
    case CommandLine::Action::Run:
        break;
    }
    return runHeadless(app, commandLine.programDir);
}
