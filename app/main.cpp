#include "app/commandline.h"
#include "app/headlesspresenter.h"
#include "app/unixsignals.h"
#include "core/transferserver.h"
#include "gui/transferwindow.h"

#include <QApplication>

#include <cstdio>

namespace {

QString programDir(const CommandLine &commandLine)
{
    return commandLine.programDir.isEmpty() ? QCoreApplication::applicationDirPath()
                                            : commandLine.programDir;
}

// SIGINT and SIGTERM end the program as "Fine" does.
void endOnSignals(UnixSignals &signalWatcher, TransferServer &server)
{
    QObject::connect(&signalWatcher, &UnixSignals::terminationRequested, [&server] {
        server.stop();
        QCoreApplication::exit(0);
    });
}

int runHeadless(int argc, char *argv[], const CommandLine &commandLine)
{
    QCoreApplication app(argc, argv);
    TransferServer server(programDir(commandLine));
    HeadlessPresenter presenter(server);
    UnixSignals signalWatcher;
    endOnSignals(signalWatcher, server);
    server.start();
    return app.exec();
}

int runWindows(int argc, char *argv[], const CommandLine &commandLine)
{
    QApplication app(argc, argv);
    TransferServer server(programDir(commandLine));
    TransferWindow transferWindow(server);
    UnixSignals signalWatcher;
    endOnSignals(signalWatcher, server);
    QObject::connect(&transferWindow, &TransferWindow::exitRequested, &app, [] { QCoreApplication::exit(0); });
    transferWindow.startUp();
    transferWindow.show();
    return app.exec();
}

// Without a display the window system cannot start, and Qt would abort.
bool hasDisplay()
{
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY")
        || qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
}

QStringList arguments(int argc, char *argv[])
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list.append(QString::fromLocal8Bit(argv[i]));
    return list;
}

} // namespace

int main(int argc, char *argv[])
{
    const CommandLine commandLine = CommandLine::parse(arguments(argc, argv));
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
    if (commandLine.headless)
        return runHeadless(argc, argv, commandLine);
    if (!hasDisplay()) {
        std::fputs("quordel: no display to open the windows on; use --headless to serve without "
                   "them.\n",
            stderr);
        return 1;
    }
    return runWindows(argc, argv, commandLine);
}
