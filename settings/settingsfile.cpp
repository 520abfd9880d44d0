/*
 * Reads and writes the seven settings as a file in the program directory, one value per line in
 * Param order, and supplies a default for each. load() creates the file from the defaults when it
 * is absent. read() lays the file's lines over the defaults. save() writes every value through
 * QSaveFile.
 */
#include "settings/settingsfile.h"

#include "settings/textfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace SettingsFile {

QString programFile(const QString &programDir, const char *fileName)
{
    return programDir + QDir::separator() + QString::fromLatin1(fileName);
}

// Path settings default to a file in the program directory, as file-name bytes. For example,
// Param07 gives "2000". ParamCount is not a setting and gives an empty array.
QByteArray defaultValue(Param param, const QString &programDir)
{
    const auto path = [&](const char *name) {
        return QFile::encodeName(programFile(programDir, name));
    };
    switch (param) {
    case Param01: return path("quordel.txt");
    case Param02: return path("artwce.txt");
    case Param03: return path("input.scr");
    case Param04: return path("avvia.txt");
    case Param05: return "1";
    case Param06: return "9600,n,8,1";
    case Param07: return "2000";
    case ParamCount: break;
    }
    return {};
}

Settings defaults(const QString &programDir)
{
    Settings settings;
    for (int p = 0; p < ParamCount; ++p)
        settings[p] = defaultValue(Param(p), programDir);
    return settings;
}

static Settings read(QFile &file, const QString &programDir)
{
    Settings settings = defaults(programDir);
    TextFile::LineReader reader(file, 4096);
    QByteArrayView line;
    // Stops after ParamCount lines or at the end of the file. A shorter file leaves the remaining
    // settings at their defaults, and lines past the seventh are ignored.
    for (int p = 0; p < ParamCount && reader.next(line); ++p) {
        // The emptiness test is on the line as read, so a line of spaces
        // gives an empty setting rather than the default.
        if (!line.isEmpty())
            settings[p] = TextFile::trimSpaces(line).toByteArray();
    }
    return settings;
}

Settings load(const QString &programDir)
{
    const QString path = programFile(programDir, FileName);
    if (!QFileInfo(path).isFile()) {
        const Settings settings = defaults(programDir);
        QString ignored; // a file that cannot be created is tried again at the next start
        save(programDir, settings, &ignored);
        return settings;
    }
    QFile file(path);
    // A file that exists but cannot be opened gives the defaults and is not overwritten.
    if (!file.open(QIODevice::ReadOnly))
        return defaults(programDir);
    return read(file, programDir);
}

bool save(const QString &programDir, const Settings &settings, QString *error)
{
    QSaveFile file(programFile(programDir, FileName));
    QByteArray content;
    for (const QByteArray &value : settings)
        content.append(value).append(TextFile::LineEnd);
    // Each step runs only if the one before succeeded. QSaveFile replaces the file only on commit,
    // so a failed write leaves the old file in place. error must not be null.
    if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit())
        return true;
    *error = file.errorString();
    return false;
}

} // namespace SettingsFile
