#pragma once

#include <QString>

// The client's messages to the user, each one line behind the program's name:
// errors on standard error always, warnings there unless quiet, the summary
// of a finished command on standard output unless quiet (on standard error
// when standard output carries the export).
namespace Console {

void error(const QString &message);
void warning(const QString &message, bool quiet);
void summary(const QString &message, bool quiet, bool onStandardError = false);
// Text for --help and --version, as it is.
void print(const QString &text);

} // namespace Console
