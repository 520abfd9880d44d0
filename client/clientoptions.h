#pragma once

#include "common/commandlinehelp.h"

#include <QString>
#include <QStringList>

#include <chrono>

// What the command line of quordel-client asks for.
struct ClientOptions
{
    using Action = CommandLineAction;
    enum class Command { Get, Put };

    static constexpr quint16 DefaultPort = 2000;
    static constexpr std::chrono::seconds DefaultTimeout { 10 };
    // A wait longer than a day is a mistake rather than a wish.
    static constexpr double MaxTimeoutSeconds = 24 * 60 * 60;

    Action action = Action::Run;
    Command command = Command::Get;
    // `-` for OUT or FILE: standard output or standard input.
    static inline const QString StandardStream = QStringLiteral("-");

    QString path; // OUT for get, FILE for put
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = DefaultPort;
    std::chrono::milliseconds timeout = DefaultTimeout;
    // How long to keep trying for a turn: connecting again while refused,
    // awaiting the greeting while the server serves another client. 0 is
    // one try, the greeting awaited for `timeout`.
    std::chrono::milliseconds wait { 0 };
    bool quiet = false;
    bool crOnly = false; // a line of FILE ends at CR or CR LF only
    QString message;     // the help or the version to print, or why the command line failed

    static ClientOptions parse(const QStringList &arguments);

    bool usesStandardStream() const { return path == StandardStream; }
    // Whether the export goes to standard output, which then carries nothing
    // else: the summary goes to standard error.
    bool exportsToStandardOutput() const { return command == Command::Get && usesStandardStream(); }
    // OUT or FILE as messages name it: its path, or the standard stream.
    QString shownPath() const;
};
