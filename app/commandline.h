#pragma once

#include "core/commandlinehelp.h"

#include <QString>
#include <QStringList>

// What the command line asks for.
struct CommandLine
{
    using Action = CommandLineAction;

    Action action = Action::Run;
    bool headless = false;
    QString programDir; // absolute; empty when --dir is not given
    QString message;    // the help or the version to print, or why the command line failed

    // Needs no application object, so that the kind of application can
    // follow from the command line.
    static CommandLine parse(const QStringList &arguments);
};
