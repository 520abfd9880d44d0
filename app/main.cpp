#include "app/commandline.h"
#include "app/headlesspresenter.h"
#include "app/outputstream.h"
#include "app/platform/servicenotification.h"
#include "app/platform/standardstreams.h"
#include "app/platform/unixsignals.h"
#include "app/programdirectory.h"
#include "app/servicemanager.h"
#include "app/unattended.h"
#include "core/programfiles.h"
#include "core/server/transferserver.h"
#include "core/settings/settingsstore.h"
#if QUORDEL_GUI
#include "app/windowsystem.h"
#include "gui/transferwindow.h"
#include "gui/windowstyle.h"

#include <QApplication>
#endif

#include <QCoreApplication>
#include <QFile>
#include <QLockFile>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <type_traits>

namespace {

// One line on standard error, with the journal's priority prefix when
// standard error is the journal.
void printLine(
    const QByteArray &line, OutputStream::Priority priority = OutputStream::Priority::Error)
{
    const QByteArray bytes
        = OutputStream::prefixFor(StandardStreams::Error, priority) + line + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// Exit statuses, as the help lists them. The service is not restarted after
// SettingsToMend: starting again would fail again until the file is mended.
constexpr int CannotStart = 1;
constexpr int BadCommandLine = 2;
constexpr int SettingsToMend = 3;

// The program directory (--dir, or the per-user one of an installed program)
// is created when missing, so that the settings and the received data have
// somewhere to go.
bool prepareProgramDir(const CommandLine &commandLine)
{
    QString reason;
    const QByteArray dir = QFile::encodeName(commandLine.programDir);
    switch (ProgramDirectory::prepare(commandLine.programDir, &reason)) {
    case ProgramDirectory::Preparation::Existed: return true;
    case ProgramDirectory::Preparation::Created:
        printLine("quordel: created the program directory " + dir, OutputStream::Priority::Info);
        return true;
    case ProgramDirectory::Preparation::Failed:
        printLine("quordel: cannot create the program directory " + dir + ": "
            + reason.toLocal8Bit() + '.');
        return false;
    }
    return false;
}

SettingsStore::Sources settingsSources(const CommandLine &commandLine)
{
    return { commandLine.configFile, commandLine.serviceSettings, commandLine.port };
}

void printProblems(
    const QStringList &problems, OutputStream::Priority priority = OutputStream::Priority::Error)
{
    for (const QString &problem : problems)
        printLine("quordel: " + problem.toLocal8Bit(), priority);
}

// --check: every bad value of both settings files, so that a reload can be
// checked before it is made. A settings file named that is missing is only
// warned of, as at a start.
int check(int argc, char *argv[], const CommandLine &commandLine)
{
    QCoreApplication application(argc, argv);
    const SettingsStore store(ProgramFiles(commandLine.programDir), settingsSources(commandLine));
    const SettingsStore::Check checked = store.check();
    printProblems(checked.warnings, OutputStream::Priority::Warning);
    printProblems(checked.problems);
    if (!checked.problems.isEmpty())
        return CannotStart;
    std::printf("quordel: the settings are good\n");
    return 0;
}

// The windows edit the settings; the headless server only reloads them.
template <typename FrontEnd> FrontEnd makeFrontEnd(TransferServer &server, SettingsStore &store)
{
    if constexpr (std::is_constructible_v<FrontEnd, TransferServer &, SettingsStore &>)
        return FrontEnd(server, store);
    else
        return FrontEnd(server);
}

// Ends the program once the server has stopped: at once, as a kill would,
// when the upload in hand is still being finished on its thread.
void endProgram(bool workEnded)
{
    if (!workEnded) {
        std::fflush(nullptr);
        std::quick_exit(0);
    }
    QCoreApplication::exit(0);
}

// Each front end starts the server its own way: the window shows what
// start-up reads, and its Fine ends the program.
void begin(HeadlessPresenter &, TransferServer &server)
{
    server.start();
}

#if QUORDEL_GUI
void begin(TransferWindow &window, TransferServer &)
{
    QObject::connect(&window, &TransferWindow::exitRequested, &endProgram);
    window.startUp();
    window.show();
}
#endif

// A line for standard error while serving: the headless presenter writes it
// without blocking; the windows have standard error to themselves.
void printError(HeadlessPresenter &presenter, const QString &line)
{
    presenter.printError(line.toLocal8Bit());
}

#if QUORDEL_GUI
void printError(TransferWindow &, const QString &line)
{
    printLine(line.toLocal8Bit());
}
#endif

// The headless server is a service: SIGHUP reloads its settings. The windows
// have the settings window for that and ignore it.
constexpr UnixSignals::Hangup hangup(const HeadlessPresenter *)
{
    return UnixSignals::Hangup::Reload;
}

#if QUORDEL_GUI
constexpr UnixSignals::Hangup hangup(const TransferWindow *)
{
    return UnixSignals::Hangup::Ignore;
}
#endif

// One instance per program directory: two would share app_quordel.txt. A
// lock left by an instance that was killed is taken over. A directory where
// no lock can be made cannot hold the received data either, so there is
// nothing to share and the server runs.
bool lockProgramDir(QLockFile &lock, const QString &dir, [[maybe_unused]] bool windows)
{
    lock.setStaleLockTime(0);
    if (lock.tryLock(0) || lock.error() != QLockFile::LockFailedError)
        return true;
    qint64 pid = 0;
    QString host;
    QString application;
    // A lock that says nothing was left by an instance stopped while making
    // it (killed, or a power cut before its data reached the disk): an
    // instance that makes one writes it at once, so one that still says
    // nothing a moment later is nobody's.
    if (!lock.getLockInfo(&pid, &host, &application)) {
        constexpr unsigned long UnwrittenLockMilliseconds = 1000;
        QThread::msleep(UnwrittenLockMilliseconds);
        if (!lock.getLockInfo(&pid, &host, &application) && lock.removeStaleLockFile()
            && lock.tryLock(0))
            return true;
    }
    const QString message
        = QStringLiteral("Quordel already runs in %1 (process %2).").arg(dir).arg(pid);
    printLine("quordel: " + message.toLocal8Bit());
#if QUORDEL_GUI
    if (windows)
        WindowStyle::showMessage(nullptr, message, true);
#endif
    return false;
}

// The server and whatever shows it, until Fine or a signal ends them. SIGINT
// and SIGTERM end the program as Fine does.
template <typename FrontEnd>
int serve(QCoreApplication &application, const CommandLine &commandLine)
{
    const QString &dir = commandLine.programDir;
    const ProgramFiles files(dir);
    QLockFile lock(files.lock());
    if (!lockProgramDir(lock, dir, !std::is_same_v<FrontEnd, HeadlessPresenter>))
        return CannotStart;
    // Caught from here on: a SIGTERM while parm01.txt is made ends the program
    // as Fine does, once the event loop runs.
    UnixSignals signalWatcher(hangup(static_cast<FrontEnd *>(nullptr)));
    SettingsStore store(files, settingsSources(commandLine));
    const bool loaded = store.load();
    // The serious ones are error entries (below), which go where errors go.
    QStringList notices = store.problems();
    notices.removeIf([&](const QString &problem) { return store.isSerious(problem); });
    printProblems(
        notices, loaded ? OutputStream::Priority::Warning : OutputStream::Priority::Error);
    if (!loaded) {
        // What systemctl status shows of a service that will not start.
        ServiceNotification::notify(
            "STATUS=Not started: the settings file must be mended; the journal says why");
        return SettingsToMend;
    }

    TransferServer server(store);
    FrontEnd frontEnd = makeFrontEnd<FrontEnd>(server, store);
    Unattended unattended(server, store);
    for (const QString &problem : store.problems())
        server.log("Settings: " + problem.toLocal8Bit(),
            store.isSerious(problem) ? ActivityKind::Problem : ActivityKind::Status);

    ServiceManager serviceManager(server);
    QObject::connect(&signalWatcher, &UnixSignals::terminationRequested, [&] {
        serviceManager.stopping();
        endProgram(server.stop());
    });
    QObject::connect(
        &signalWatcher, &UnixSignals::logReopenRequested, &unattended, &Unattended::reopenLog);
    // A reload keeps the running value of every setting the files now get
    // wrong, and the command line still beats the file.
    // A serious one is an error entry, which goes where errors go.
    QObject::connect(&store, &SettingsStore::problemsFound, [&](const QStringList &problems) {
        for (const QString &problem : problems) {
            if (store.isSerious(problem)) {
                server.log("Settings: " + problem.toLocal8Bit(), ActivityKind::Problem);
                continue;
            }
            printError(frontEnd, QStringLiteral("quordel: ") + problem);
            server.log("Settings: " + problem.toLocal8Bit());
        }
    });
    QObject::connect(&signalWatcher, &UnixSignals::reloadRequested, [&] {
        serviceManager.reloading();
        store.reload();
        serviceManager.reloaded(store.problems());
    });
    begin(frontEnd, server);
    return application.exec();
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
    CommandLine commandLine = CommandLine::parse(arguments(argc, argv));
    switch (commandLine.action) {
    case CommandLine::Action::Print: std::fputs(qPrintable(commandLine.message), stdout); return 0;
    case CommandLine::Action::Fail:
        printLine("quordel: " + commandLine.message.toLocal8Bit() + " Try --help.");
        return BadCommandLine;
    case CommandLine::Action::Run: break;
    }
    if (commandLine.programDir.isEmpty())
        commandLine.programDir = ProgramDirectory::defaultPath();
    // A check only reads: it makes no directory.
    if (commandLine.check)
        return check(argc, argv, commandLine);
    if (!prepareProgramDir(commandLine))
        return BadCommandLine;
    // A build without the windows serves headless, with --headless or without.
    if (commandLine.headless || !QUORDEL_GUI) {
        QCoreApplication application(argc, argv);
        return serve<HeadlessPresenter>(application, commandLine);
    }
#if QUORDEL_GUI
    if (!WindowSystem::configured()) {
        std::fputs("quordel: no display to open the windows on; use --headless to serve without "
                   "them.\n",
            stderr);
        return WindowSystem::CannotStart;
    }
    const auto application = WindowSystem::start(argc, argv);
    return serve<TransferWindow>(*application, commandLine);
#endif
}
