/*
 * Builds a CommandLine from the raw arguments with QCommandLineParser, refusing bad options, stray
 * arguments, ports out of range and service values that ServiceSettings will not take. The
 * result's action tells main whether to run, print the help or version text, or fail with the
 * message; failure() fills in the Fail case. The fixed options come first, then one option per
 * ServiceSettings key, each value tried on a scratch ServiceSettings before it is kept.
 */
#include "app/commandline.h"

#include "app/programdirectory.h"
#include "core/settings/numberconversion.h"
#include "core/settings/servicesettings.h"

#include <QCommandLineParser>
#include <QDir>

namespace {

// quordeld, and quordel built without the windows, serve headless, with
// --headless or without (main.cpp).
#if QUORDEL_GUI
const QString Summary
    = QStringLiteral("Quordel: a TCP file-transfer server for handheld terminals and tills.\n"
                     "With no option it opens its windows.");
// The status 1 text differs by build: only the windowed build can also fail for want of a display,
// and only it ends by Fine.
const QString NormalEndAndStartFailure
    = QStringLiteral("  0  ended normally: by Fine, SIGINT or SIGTERM\n"
                     "  1  could not start, e.g. no display for the windows or another instance\n"
                     "     in the program directory; with --check: a bad value\n");
#else
const QString Summary
    = QStringLiteral("Quordel: a TCP file-transfer server for handheld terminals and tills.\n"
                     "This program has no windows: it always serves headless, as --headless "
                     "says.");
const QString NormalEndAndStartFailure
    = QStringLiteral("  0  ended normally: by SIGINT or SIGTERM\n"
                     "  1  could not start, e.g. another instance in the program directory;\n"
                     "     with --check: a bad value\n");
#endif

// The exit-status list joins this build's status 0 and 1 lines with the shared status 2 and 3
// lines, so the help lists them in order.
const CommandLineHelp::Texts HelpTexts {
    QStringLiteral(QUORDEL_PROGRAM),
    QStringLiteral("[options]"),
    Summary,
    QStringLiteral("Settings: parm01.txt in the program directory (DIR given with --dir, else\n"
                   "the per-user directory of the installed program, else the directory of the\n"
                   "executable), written with the defaults when missing;\n"
                   "the settings for running unattended in quordel.ini there, or in the file\n"
                   "given with --config (missing: the defaults, with a warning). Each of those\n"
                   "is also an option, which beats the file.\n"
                   "\n"
                   "Exit status:\n")
        + NormalEndAndStartFailure
        + QStringLiteral(
            "  2  bad command line, or a program directory that cannot be created\n"
            "  3  the settings file must be mended before the server starts: an allow\n"
            "     line that cannot be read as written, or a file that is not UTF-8\n"
            "     text or cannot be read\n"),
};

// main adds " Try --help." to this message and exits with status 2.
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
                       "default file paths), created when missing. Default: for the program "
                       "installed in %1, $XDG_DATA_HOME/quordel (~/.local/share/quordel), "
                       "created when missing; else the directory of the executable.")
            .arg(ProgramDirectory::installedBinDir()),
        QStringLiteral("DIR"));
    const QCommandLineOption config(QStringLiteral("config"),
        QStringLiteral("Read the settings for running unattended from FILE. Default: quordel.ini "
                       "in the program directory."),
        QStringLiteral("FILE"));
    const QCommandLineOption check(QStringLiteral("check"),
        QStringLiteral("Read parm01.txt and the settings file, print every bad value on standard "
                       "error, and end: status 0 when all are good, 1 otherwise. A settings "
                       "file given with --config that is missing is only warned of."));
    const QCommandLineOption port(QStringLiteral("port"),
        QStringLiteral("Listen on PORT (0 to 65535) instead of the Local Port of parm01.txt, "
                       "which stays as saved; 0 lets the system choose a free port, shown in the "
                       "Listen entry."),
        QStringLiteral("PORT"));
    parser.addOptions({ headless, dir, config, check, port });
    // Kept apart from the parser so that each key's option can be asked for later with isSet and
    // value.
    QList<QCommandLineOption> serviceOptions;
    for (const ServiceSettings::Key &key : ServiceSettings::keyHelp()) {
        serviceOptions.append(QCommandLineOption(key.name, key.help, key.valueName));
        parser.addOption(serviceOptions.constLast());
    }

    // parse rather than process: errors come back here as text instead of ending the program.
    if (!parser.parse(arguments))
        return failure(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return failure(QStringLiteral("Unexpected argument '%1'.")
                           .arg(parser.positionalArguments().constFirst()));
    // Checked only after the parse errors and stray arguments, so --help beside a bad option still
    // fails.
    if (const auto text = help.requestedText())
        return commandLineResult<CommandLine>(Action::Print, *text);
    CommandLine result;
    result.headless = parser.isSet(headless);
    result.check = parser.isSet(check);
    // Resolved against the current directory at parse time; the directory need not exist yet, as
    // main creates it later.
    if (parser.isSet(dir))
        result.programDir = QDir(parser.value(dir)).absolutePath();
    if (parser.isSet(config))
        result.configFile = QDir(parser.value(config)).absolutePath();
    if (parser.isSet(port)) {
        // Example: "8080" gives 8080, while "70000" and "-1" both fail here and end the parse.
        const auto number = NumberConversion::wholeNumber(parser.value(port).toLatin1());
        if (!number || *number < 0 || *number > 65535)
            return failure(QStringLiteral("--port: \"%1\" is not a port from 0 to 65535.")
                               .arg(parser.value(port)));
        result.port = quint16(*number);
    }
    // Used only to try each value: a value it refuses ends the parse with its reason, so only
    // accepted pairs reach serviceSettings.
    ServiceSettings scratch;
    // Walks the options in the order ServiceSettings::keyHelp lists them, not as typed, so the
    // first refused key in that order is the one reported.
    for (const QCommandLineOption &option : std::as_const(serviceOptions)) {
        if (!parser.isSet(option))
            continue;
        const QString key = option.names().constFirst();
        const QString value = parser.value(option);
        if (const auto why = scratch.set(key, value))
            return failure(*why + QLatin1Char('.'));
        // The raw text is kept, not the scratch's parsed value, for SettingsStore to apply.
        result.serviceSettings.append({ key, value });
    }
    return result;
}
