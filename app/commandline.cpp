#include "app/commandline.h"

#include <QCommandLineParser>
#include <QDir>

CommandLine CommandLine::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Quordel: a TCP file-transfer server for one client at a time.\n"
        "With no option it opens its windows."));
    const QCommandLineOption help({ QStringLiteral("h"), QStringLiteral("help") },
        QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
        QStringLiteral("Show the version and exit."));
    const QCommandLineOption headless(QStringLiteral("headless"),
        QStringLiteral("Serve without windows: activity to standard output, errors to "
                       "standard error, one escaped line each. SIGINT or SIGTERM ends it."));
    const QCommandLineOption dir(QStringLiteral("dir"),
        QStringLiteral("Use DIR as the program directory (parm01.txt, app_quordel.txt and the "
                       "default file paths). Default: the directory of the executable."),
        QStringLiteral("DIR"));
    parser.addOptions({ help, version, headless, dir });

    CommandLine result;
    if (!parser.parse(arguments)) {
        result.action = Action::Fail;
        result.message = parser.errorText();
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        result.action = Action::Fail;
        result.message = QStringLiteral("Unexpected argument '%1'.")
                             .arg(parser.positionalArguments().constFirst());
        return result;
    }
    if (parser.isSet(help)) {
        result.action = Action::ShowHelp;
        result.message = parser.helpText();
        return result;
    }
    if (parser.isSet(version)) {
        result.action = Action::ShowVersion;
        result.message = QStringLiteral("quordel " QUORDEL_VERSION "\n");
        return result;
    }
    result.headless = parser.isSet(headless);
    if (parser.isSet(dir))
        result.programDir = QDir(parser.value(dir)).absolutePath();
    return result;
}
