/*
 * Turns the client's argument list into a ClientOptions. parse lets QCommandLineParser split the
 * arguments and answers help or version requests first. It then checks the command and its file,
 * then each optional value, and returns a Fail result at the first problem, with a message saying
 * what was wrong. Each value starts at its struct default and is replaced only by a value that
 * passed its check, through small parsers that return no value for bad text. shownPath later names
 * the file or the standard stream in messages.
 */
#include "client/clientoptions.h"

#include <QCommandLineParser>

#include <cmath>
#include <optional>

namespace {

// Compared exactly, so the command word is case-sensitive: "Get" is rejected as unknown.
const QString GetCommand = QStringLiteral("get");
const QString PutCommand = QStringLiteral("put");
const QString CommandSyntax = QStringLiteral("(get OUT | put FILE)");

// The usage line reuses CommandSyntax, so it matches the positional argument's syntax given to the
// parser.
const CommandLineHelp::Texts HelpTexts {
    QStringLiteral("quordel-client"),
    QStringLiteral("[options] ") + CommandSyntax,
    QStringLiteral("Fetches the export file from a Quordel server (get) or uploads records\n"
                   "for its import file (put), one record per line of FILE."),
    QStringLiteral("With get -, the lines go to standard output as they arrive, and the\n"
                   "summary goes to standard error. When the count check then fails\n"
                   "(status 1), what standard output got is not a checked export: discard it.\n"
                   "\n"
                   "A server serving another client takes the connection and greets this\n"
                   "one when its turn comes (status 4 when that is too late); one not\n"
                   "running refuses it (status 3). Without --wait, the greeting is awaited\n"
                   "for the timeout; with it, until the wait is over, for the timeout at\n"
                   "least, and a refused connection is tried again meanwhile.\n"
                   "\n"
                   "Exit status:\n"
                   "  0  done; a transfer that is complete when only its closing message\n"
                   "     cannot be delivered is done too, with a warning\n"
                   "  1  protocol or count mismatch\n"
                   "  2  bad usage or local file problem\n"
                   "  3  server not running or not reached, connection lost or timed out\n"
                   "  4  server busy with another client: connected, but not greeted in time\n"),
};

std::optional<quint16> parsePort(const QString &text)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    // Rejects text that is not an unsigned decimal number, rejects port 0, and rejects anything
    // above 65535 before the narrowing cast, so "70000" and "-1" both give no value.
    if (!ok || port == 0 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

std::optional<std::chrono::milliseconds> parseTimeout(const QString &text)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    // NaN and infinity are refused, as are zero, negatives and anything over MaxTimeoutSeconds.
    // "2.5" becomes 2500 ms, and "0.0004" rounds to 0 ms, which the line below raises to 1.
    if (!ok || !std::isfinite(seconds) || seconds <= 0
        || seconds > ClientOptions::MaxTimeoutSeconds)
        return std::nullopt;
    // At least one millisecond, so a tiny positive value still waits.
    return std::chrono::milliseconds(qMax<qint64>(1, qint64(std::llround(seconds * 1000))));
}

// Like a timeout, or 0 for no wait at all.
std::optional<std::chrono::milliseconds> parseWait(const QString &text)
{
    bool ok = false;
    // Only text that reads as exactly zero, such as "0" or "0.0", means no wait. Anything else,
    // negatives included, must pass as a timeout, so "-1" is refused and "0.0001" becomes 1 ms.
    if (text.toDouble(&ok) == 0 && ok)
        return std::chrono::milliseconds(0);
    return parseTimeout(text);
}

// main prints the message of such a result followed by a hint to try --help, and exits with status
// 2.
ClientOptions failure(const QString &message)
{
    return commandLineResult<ClientOptions>(ClientOptions::Action::Fail, message);
}

} // namespace

ClientOptions ClientOptions::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    const CommandLineHelp help(parser, HelpTexts);
    const QCommandLineOption host(QStringLiteral("host"),
        QStringLiteral("The server's address or name. Default: 127.0.0.1."), QStringLiteral("H"));
    const QCommandLineOption port(QStringLiteral("port"),
        QStringLiteral("The server's port, 1 to 65535. Default: 2000."), QStringLiteral("P"));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
        QStringLiteral("Seconds every wait may last (decimals allowed). Default: 10."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption wait(QStringLiteral("wait"),
        QStringLiteral("Seconds to keep trying for a turn (decimals allowed): a refused "
                       "connection is tried again every 0.2 s, and the greeting is awaited until "
                       "the wait is over, for the timeout at least. Default: 0, one try."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption quiet({ QStringLiteral("q"), QStringLiteral("quiet") },
        QStringLiteral("No progress, no warnings, no summary; errors only."));
    const QCommandLineOption crOnly(QStringLiteral("cr-only"),
        QStringLiteral("For put: a line of FILE ends at CR or CR LF only; a lone LF stays in "
                       "the record."));
    parser.addOptions({ host, port, timeout, wait, quiet, crOnly });
    parser.addPositionalArgument(QStringLiteral("command"),
        QStringLiteral("get OUT: receive the export lines into OUT, each followed by CR LF; "
                       "OUT - writes them to standard output.\n"
                       "put FILE: send each line of FILE, ended by LF, CR LF or CR, as one record "
                       "of the import file; FILE - reads standard input."),
        CommandSyntax);

    // Fails on unknown options or an option missing its value, and the parser's own error text is
    // what the user sees.
    if (!parser.parse(arguments))
        return failure(parser.errorText());
    // Checked before the positional arguments, so --help or --version works without a command.
    if (const auto text = help.requestedText())
        return commandLineResult<ClientOptions>(Action::Print, *text);

    ClientOptions options;
    const QStringList positional = parser.positionalArguments();
    // Exactly the command word and one path are required, so "get" alone or "put a b" fails here.
    if (positional.size() != 2)
        return failure(QStringLiteral("Expected a command and one file: get OUT or put FILE."));
    if (positional[0] == GetCommand)
        options.command = Command::Get;
    else if (positional[0] == PutCommand)
        options.command = Command::Put;
    else
        return failure(QStringLiteral("Unknown command '%1'; use get or put.").arg(positional[0]));
    options.path = positional[1];
    // The path is taken as given. Only an empty one, as from get "", is refused, while "-" stands
    // for a standard stream.
    if (options.path.isEmpty())
        return failure(QStringLiteral("The file name is empty."));

    if (parser.isSet(host))
        options.host = parser.value(host);
    // The default host is not empty, so this only catches an explicitly empty --host.
    if (options.host.isEmpty())
        return failure(QStringLiteral("The host is empty."));
    if (parser.isSet(port)) {
        const auto value = parsePort(parser.value(port));
        if (!value)
            return failure(
                QStringLiteral("Bad port '%1'; expected 1 to 65535.").arg(parser.value(port)));
        options.port = *value;
    }
    if (parser.isSet(timeout)) {
        const auto value = parseTimeout(parser.value(timeout));
        if (!value)
            return failure(QStringLiteral("Bad timeout '%1'; expected seconds above 0, at most %2.")
                               .arg(parser.value(timeout))
                               .arg(MaxTimeoutSeconds));
        options.timeout = *value;
    }
    if (parser.isSet(wait)) {
        const auto value = parseWait(parser.value(wait));
        if (!value)
            return failure(QStringLiteral("Bad wait '%1'; expected seconds from 0 to %2.")
                               .arg(parser.value(wait))
                               .arg(MaxTimeoutSeconds));
        options.wait = *value;
    }
    options.quiet = parser.isSet(quiet);
    options.crOnly = parser.isSet(crOnly);
    // Checked once the command is known, so the position of the option on the line does not
    // matter: get OUT --cr-only fails.
    if (options.crOnly && options.command != Command::Put)
        return failure(QStringLiteral("--cr-only is for put only."));
    return options;
}

QString ClientOptions::shownPath() const
{
    // Only the path "-" names a stream: standard output for get, standard input for put.
    if (!usesStandardStream())
        return path;
    return command == Command::Get ? QStringLiteral("standard output")
                                   : QStringLiteral("standard input");
}
