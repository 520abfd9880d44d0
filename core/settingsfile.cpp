/*
 * Reads and writes the settings file of a program directory, one line per setting in the order of
 * AllSettings. defaults() builds every value from defaultValue(), with the path settings placed
 * inside the directory, and read() lays the file's lines over those defaults. load() creates the
 * file with the defaults when no regular file is there, while peek() only reads. save() writes
 * through QSaveFile and then syncs the directory. problems() checks only the Local Port.
 */
#include "core/settingsfile.h"

#include "common/textfile.h"
#include "core/numberconversion.h"
#include "core/platform/filesync.h"
#include "core/programfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace SettingsFile {

QByteArray defaultValue(Setting setting, const QString &programDir)
{
    const ProgramFiles files(programDir);
    // Each path default is that file's name inside the program directory, converted with
    // QFile::encodeName.
    const auto path = [&](const char *name) { return QFile::encodeName(files.file(name)); };
    switch (setting) {
    case Setting::ImportPath: return path(ProgramFiles::ImportName);
    case Setting::ExportPath: return path(ProgramFiles::ExportName);
    case Setting::ReceiptFile: return path("input.scr");
    case Setting::ReceiptStartFile: return path("avvia.txt");
    case Setting::ComPort: return "1";
    case Setting::SerialLine: return "9600,n,8,1";
    case Setting::LocalPort: return "2000";
    }
    // Reached only for a value outside the enumerators, which gets an empty setting.
    return {};
}

Settings defaults(const QString &programDir)
{
    Settings settings;
    for (Setting setting : AllSettings)
        settings[setting] = defaultValue(setting, programDir);
    return settings;
}

static Settings read(QFile &file, const QString &programDir)
{
    Settings settings = defaults(programDir);
    TextFile::LineReader reader(file, 4096);
    QByteArrayView line;
    // Lines are taken in Setting order; a short file ends the loop early and the remaining
    // settings keep their defaults.
    for (Setting setting : AllSettings) {
        if (!reader.next(line))
            break;
        // The emptiness test is on the line as read, so a line of spaces
        // gives an empty setting rather than the default.
        if (!line.isEmpty())
            settings[setting] = TextFile::trimSpaces(line).toByteArray();
    }
    return settings;
}

Settings load(const QString &programDir)
{
    const QString path = ProgramFiles(programDir).settings();
    if (!QFileInfo(path).isFile()) {
        const Settings settings = defaults(programDir);
        QString ignored; // a file that cannot be created is tried again at the next start
        save(programDir, settings, &ignored);
        return settings;
    }
    QFile file(path);
    // A file that is there but cannot be opened is not rewritten; its settings fall back to the
    // defaults for this reading only.
    if (!file.open(QIODevice::ReadOnly))
        return defaults(programDir);
    return read(file, programDir);
}

Settings peek(const QString &programDir)
{
    QFile file(ProgramFiles(programDir).settings());
    if (!QFileInfo(file.fileName()).isFile() || !file.open(QIODevice::ReadOnly))
        return defaults(programDir);
    return read(file, programDir);
}

QStringList problems(const Settings &settings)
{
    const auto port = NumberConversion::wholeNumber(settings.localPort());
    // A parsed number must still fall in range: 70000 or -1 gives the sentence below.
    if (port && *port >= 0 && *port <= 65535)
        return {};
    return { QStringLiteral("the Local Port \"%1\" (line 7) is not a whole number from 0 to 65535")
                 .arg(QString::fromLatin1(settings.localPort())) };
}

bool save(const QString &programDir, const Settings &settings, QString *error)
{
    // QSaveFile writes a temporary file and renames it over the settings file only in commit(), so
    // any failed step leaves the old file whole.
    QSaveFile file(ProgramFiles(programDir).settings());
    QByteArray content;
    for (const QByteArray &line : settings.lines())
        content.append(line).append(TextFile::LineEnd);
    // writeAll and flushAll, so that a full disk is named as such.
    if (file.open(QIODevice::WriteOnly) && TextFile::writeAll(file, content)
        && TextFile::flushAll(file) && file.commit()) {
        FileSync::syncDirectory(programDir); // the rename, too, survives a power cut
        return true;
    }
    *error = file.errorString();
    return false;
}

} // namespace SettingsFile
