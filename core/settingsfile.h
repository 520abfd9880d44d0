#pragma once

#include "core/settings.h"

#include <QString>
#include <QStringList>

// parm01.txt in the program directory: seven lines, each ended by CR LF, in
// the order of Setting. The reader is lenient (see load()); the writers always
// write exactly seven lines.
namespace SettingsFile {

// The default of one setting. Path defaults are computed from the program
// directory when asked, and are complete paths.
QByteArray defaultValue(Setting setting, const QString &programDir);
Settings defaults(const QString &programDir);

// Reads the settings. Only the first seven lines count; each is trimmed of
// spaces. A missing or empty line gives the default, a line of spaces gives an
// empty setting. When no regular file parm01.txt exists it is created with the
// defaults. A file that cannot be read or created leaves the defaults.
Settings load(const QString &programDir);
// The same without creating anything: the defaults when there is no file.
Settings peek(const QString &programDir);
// What is wrong with the values, one sentence each: a Local Port that is not
// a whole number from 0 to 65535 (the server would refuse every client).
QStringList problems(const Settings &settings);

// Replaces parm01.txt atomically with the seven values as they stand. On
// failure the previous file is untouched and *error says why.
bool save(const QString &programDir, const Settings &settings, QString *error);

} // namespace SettingsFile
