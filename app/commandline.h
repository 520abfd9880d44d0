#pragma once

#include "common/commandlinehelp.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// What the command line asks for.
struct CommandLine
{
    using Action = CommandLineAction;

    Action action = Action::Run;
    bool headless = false;
    bool check = false;          // --check: read the settings, report, end
    QString programDir;          // absolute; empty when --dir is not given (the default applies)
    QString configFile;          // empty when --config is not given
    std::optional<quint16> port; // --port
    // The settings of quordel.ini given as options, key and value, each good.
    QList<std::pair<QString, QString>> serviceSettings;
    QString message; // the help or the version to print, or why the command line failed

    // Needs no application object, so that the kind of application can
    // follow from the command line.
    static CommandLine parse(const QStringList &arguments);
};
