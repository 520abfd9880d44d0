#pragma once

#include <QString>
#include <QStringList>

// What the command line asks for.
struct CommandLine
{
    enum class Action { Run, ShowHelp, ShowVersion, Fail };

    Action action = Action::Run;
    bool headless = false;
    QString programDir; // absolute; the executable's directory unless --dir is given
    QString message;    // the help text, the version, or why the command line failed

    static CommandLine parse(const QStringList &arguments);
};
