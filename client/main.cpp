/*
 * Entry point of the client: parses the command line and prints help, version or a usage error.
 * Otherwise it runs get or put, reports the outcome, and returns the outcome's status as the exit
 * code.
 */
#include "client/clientoptions.h"
#include "client/console.h"
#include "client/exportdownload.h"
#include "client/progressmeter.h"
#include "client/recordupload.h"

#include <QCoreApplication>

namespace {

Outcome runCommand(const ClientOptions &options)
{
    // The meter only draws when not quiet and standard error is a terminal.
    ProgressMeter progress(ProgressMeter::wanted(options.quiet));
    if (options.command == ClientOptions::Command::Get)
        return ExportDownload(options, progress).run();
    return RecordUpload(options, progress).run();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quordel-client"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORDEL_VERSION));

    const ClientOptions options = ClientOptions::parse(app.arguments());
    switch (options.action) {
    case ClientOptions::Action::Print:
        Console::print(options.message);
        return int(ExitStatus::Success);
    case ClientOptions::Action::Fail:
        Console::error(options.message + QStringLiteral(" Try --help."));
        return int(ExitStatus::Usage);
    case ClientOptions::Action::Run: break;
    }
    const Outcome outcome = runCommand(options);
    if (outcome.ok())
        Console::summary(outcome.message, options.quiet, options.exportsToStandardOutput());
    else
        Console::error(outcome.message);
    return int(outcome.status);
}
