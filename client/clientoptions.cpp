#include "client/clientoptions.h"

#include <QCommandLineParser>

#include <cmath>
#include <optional>

namespace {

const QString GetCommand = QStringLiteral("get");
const QString PutCommand = QStringLiteral("put");

std::optional<quint16> parsePort(const QString &text)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

std::optional<std::chrono::milliseconds> parseTimeout(const QString &text)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > ClientOptions::MaxTimeoutSeconds)
        return std::nullopt;
    // At least one millisecond, so a tiny positive value still waits.
    return std::chrono::milliseconds(qMax<qint64>(1, qint64(std::llround(seconds * 1000))));
}

ClientOptions failure(const QString &message)
{
    ClientOptions options;
    options.action = ClientOptions::Action::Fail;
    options.message = message;
    return options;
}

} // namespace

ClientOptions ClientOptions::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "quordel-client: fetches the export file from a Quordel server (get) or\n"
        "uploads records for its import file (put), one record per line of FILE.\n"
        "Exit status: 0 done, 1 protocol or count mismatch, 2 bad usage or local\n"
        "file problem, 3 server not reached, connection lost or timed out."));
    const QCommandLineOption help({ QStringLiteral("h"), QStringLiteral("help") },
        QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
        QStringLiteral("Show the version and exit."));
    const QCommandLineOption host(QStringLiteral("host"),
        QStringLiteral("The server's address or name. Default: 127.0.0.1."), QStringLiteral("H"));
    const QCommandLineOption port(QStringLiteral("port"),
        QStringLiteral("The server's port, 1 to 65535. Default: 2000."), QStringLiteral("P"));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
        QStringLiteral("Seconds every wait may last (decimals allowed). Default: 10."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption quiet({ QStringLiteral("q"), QStringLiteral("quiet") },
        QStringLiteral("No progress, no warnings, no summary; errors only."));
    parser.addOptions({ help, version, host, port, timeout, quiet });
    parser.addPositionalArgument(QStringLiteral("command"),
        QStringLiteral("get OUT: receive the export lines into OUT, each followed by CR LF.\n"
                       "put FILE: send each line of FILE as one record of the import file."),
        QStringLiteral("(get OUT | put FILE)"));

    if (!parser.parse(arguments))
        return failure(parser.errorText());
    if (parser.isSet(help)) {
        ClientOptions options;
        options.action = Action::ShowHelp;
        options.message = parser.helpText();
        return options;
    }
    if (parser.isSet(version)) {
        ClientOptions options;
        options.action = Action::ShowVersion;
        options.message = QStringLiteral("quordel-client " QUORDEL_VERSION "\n");
        return options;
    }

    ClientOptions options;
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 2)
        return failure(QStringLiteral("Expected a command and one file: get OUT or put FILE."));
    if (positional[0] == GetCommand)
        options.command = Command::Get;
    else if (positional[0] == PutCommand)
        options.command = Command::Put;
    else
        return failure(QStringLiteral("Unknown command '%1'; use get or put.").arg(positional[0]));
    options.path = positional[1];
    if (options.path.isEmpty())
        return failure(QStringLiteral("The file name is empty."));

    if (parser.isSet(host))
        options.host = parser.value(host);
    if (options.host.isEmpty())
        return failure(QStringLiteral("The host is empty."));
    if (parser.isSet(port)) {
        const auto value = parsePort(parser.value(port));
        if (!value)
            return failure(QStringLiteral("Bad port '%1'; expected 1 to 65535.").arg(parser.value(port)));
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
    options.quiet = parser.isSet(quiet);
    return options;
}
