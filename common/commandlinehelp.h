#pragma once

#include <QCommandLineOption>
#include <QString>

#include <optional>

class QCommandLineParser;

// What a command line asks for before the program's own options count: to
// run, to print a text and end with status 0 (--help, --version), or to end
// because it is wrong.
enum class CommandLineAction { Run, Print, Fail };

// A program's parse result with only the action and its message set: the
// text to print, or why the command line is wrong. Result is the program's
// own result type, with an `action` and a `message`.
template <typename Result>
Result commandLineResult(CommandLineAction action, const QString &message)
{
    Result result;
    result.action = action;
    result.message = message;
    return result;
}

// --help and --version, the same in every program of the project: the two
// options, and the text each one prints.
//
// The help names the program by its own name, whatever path it was started
// by and whether an application object exists yet (the parser alone would
// print argv[0], or a placeholder before the application object).
class CommandLineHelp
{
public:
    struct Texts
    {
        QString program;     // "quordel"
        QString synopsis;    // what follows the name in the usage line: "[options]"
        QString description; // under the usage line
        QString notes;       // after the options: files, exit statuses
    };

    // Adds -h/--help and --version to the parser, which must not be given a
    // description of its own.
    CommandLineHelp(QCommandLineParser &parser, const Texts &texts);

    // After a successful parse: what --help or --version asks to print on
    // standard output before the program ends with status 0; nothing when
    // neither was given.
    std::optional<QString> requestedText() const;

private:
    QString helpText() const;
    QString versionText() const;

    QCommandLineParser &m_parser;
    Texts m_texts;
    QCommandLineOption m_help;
    QCommandLineOption m_version;
};
