#pragma once

#include "core/commandlinehelp.h"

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
    QString path; // OUT for get, FILE for put
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = DefaultPort;
    std::chrono::milliseconds timeout = DefaultTimeout;
    bool quiet = false;
    QString message; // the help or the version to print, or why the command line failed

    static ClientOptions parse(const QStringList &arguments);
};
