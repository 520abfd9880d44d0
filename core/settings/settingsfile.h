#pragma once

#include "core/settings/settings.h"

#include <QString>
#include <QStringList>

#include <optional>

// parm01.txt in the program directory: seven lines, each ended by CR LF, in
// the order of Setting. The reader is lenient (see read()); the writers always
// write exactly seven lines, with CR LF.
namespace SettingsFile {

// The default of one setting. Path defaults are computed from the program
// directory when asked, and are complete paths.
QByteArray defaultValue(Setting setting, const QString &programDir);
Settings defaults(const QString &programDir);

// What a reading of parm01.txt found: the settings, with the defaults where
// lines are missing, and how many of the seven lines the file has.
struct Reading
{
    Settings settings;
    int lines = 0;
    bool readable = false; // a regular file that could be read
    QString failure;       // why it could not be, when it exists
};

// Reads the settings. Only the first seven lines count; each ends at CR LF,
// CR or LF (any editor's files), and is trimmed of spaces. A missing or empty
// line gives the default, a line of spaces gives an empty setting. Reads
// only: the defaults when there is no file.
Reading read(const QString &programDir);
// The same at start: when no regular file parm01.txt exists it is created
// with the defaults. A file that cannot be read or created leaves the
// defaults.
Settings load(const QString &programDir);

// The port a Local Port value listens on, read leniently ("2000abc" is
// 2000); none unless that is from 1 to 65535.
std::optional<quint16> listenPort(QByteArrayView value);
// Why a Local Port value cannot serve clients, one sentence; empty when it
// can. A port that listens but is not a whole number ("2000abc") counts: the
// server refuses every client of such a port.
QString portProblem(QByteArrayView value);
// "lines 5 to 7 missing", for a file of that many lines.
QString missingLines(int lines);
// What is wrong with the file, one sentence each: a Local Port that cannot
// serve, and missing lines.
QStringList problems(const Reading &reading);

// Replaces parm01.txt atomically with the seven values as they stand. On
// failure the previous file is untouched and *error says why.
bool save(const QString &programDir, const Settings &settings, QString *error);

} // namespace SettingsFile
