#include "app/commandline.h"

#include <QCommandLineParser>
#include <QDir>

namespace {

const CommandLineHelp::Texts HelpTexts {
    QStringLiteral("quordel"),
    QStringLiteral("[options]"),
    QStringLiteral("Quordel: a TCP file-transfer server for one client at a time.\n"
                   "With no option it opens its windows."),
    QStringLiteral("Settings: parm01.txt in the program directory (the directory of the\n"
                   "executable, or DIR given with --dir), written with the defaults when missing.\n"
                   "\n"
                   "Exit status:\n"
                   "  0  ended normally: by Fine, SIGINT or SIGTERM\n"
                   "  1  could not start, e.g. no display for the windows\n"
                   "  2  bad command line, or a program directory that cannot be created\n"),
};

CommandLine failure(const QString &message)
{
    return commandLineResult<CommandLine>(CommandLine::Action::Fail, message);
}

} // namespace

CommandLine CommandLine::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    const CommandLineHelp help(parser, HelpTexts);
    const QCommandLineOption headless(QStringLiteral("headless"),
        QStringLiteral("Serve without windows: activity to standard output, errors to "
                       "standard error, one escaped line each. SIGINT or SIGTERM ends it."));
    const QCommandLineOption dir(QStringLiteral("dir"),
        QStringLiteral("Use DIR as the program directory (parm01.txt, app_quordel.txt and the "
                       "default file paths), created when missing. Default: the directory of "
                       "the executable."),
        QStringLiteral("DIR"));
    parser.addOptions({ headless, dir });

    if (!parser.parse(arguments))
        return failure(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return failure(QStringLiteral("Unexpected argument '%1'.")
                           .arg(parser.positionalArguments().constFirst()));
    if (const auto text = help.requestedText())
        return commandLineResult<CommandLine>(Action::Print, *text);
    CommandLine result;
    result.headless = parser.isSet(headless);
    if (parser.isSet(dir))
        result.programDir = QDir(parser.value(dir)).absolutePath();
    return result;
}
