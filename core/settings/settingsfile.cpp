/*
 * Reads and writes parm01.txt, the program directory's seven-line settings file. Every reading
 * starts from defaults(), and up to seven lines of the file override them in the order of
 * AllSettings. problems() turns a Reading into sentences about missing lines and a Local Port that
 * cannot serve clients. save() writes all seven values through QSaveFile and then syncs the
 * directory, and load() uses it to create the file with the defaults when none exists.
 */
#include "core/settings/settingsfile.h"

#include "common/textfile.h"
#include "core/platform/filesync.h"
#include "core/programfiles.h"
#include "core/settings/numberconversion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace SettingsFile {

QByteArray defaultValue(Setting setting, const QString &programDir)
{
    // Path defaults are complete paths under programDir; the non-path ones ignore it, which is why
    // missingLinesTaken can pass an empty directory.
    const ProgramFiles files(programDir);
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
    // Reached only for a value outside the enum: it gives an empty setting.
    return {};
}

Settings defaults(const QString &programDir)
{
    Settings settings;
    for (Setting setting : AllSettings)
        settings[setting] = defaultValue(setting, programDir);
    return settings;
}

// A path or a port never holds a line feed: a lone LF ends a line as CR LF
// and CR do.
static Reading readOpen(QFile &file, const QString &programDir)
{
    // Starts readable, with every setting at its default and no lines counted.
    Reading reading { defaults(programDir), 0, true, {} };
    TextFile::LineReader reader(file, 4096, TextFile::LineReader::LineEnds::AnyEnd);
    QByteArrayView line;
    for (Setting setting : AllSettings) {
        // A file with fewer than seven lines leaves the remaining settings at their defaults.
        if (!reader.next(line))
            break;
        ++reading.lines;
        // The emptiness test is on the line as read, so a line of spaces
        // gives an empty setting rather than the default.
        if (!line.isEmpty())
            reading.settings[setting] = TextFile::trimSpaces(line).toByteArray();
    }
    // Values read before a failure stay, but the failure is recorded so problems() reports it
    // instead of missing lines.
    if (reader.failed()) {
        reading.readable = false;
        reading.failure = file.errorString();
    }
    return reading;
}

Reading read(const QString &programDir)
{
    QFile file(ProgramFiles(programDir).settings());
    // A missing file or a directory gives readable false with no failure, so problems() names no
    // read failure and no missing lines.
    if (!QFileInfo(file.fileName()).isFile())
        return { defaults(programDir), 0, false, {} };
    if (!file.open(QIODevice::ReadOnly))
        return { defaults(programDir), 0, false, file.errorString() };
    return readOpen(file, programDir);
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
    return read(programDir).settings;
}

std::optional<quint16> listenPort(QByteArrayView value)
{
    const auto port = NumberConversion::leadingNumber(value);
    // "2000abc" gives 2000; "0", "70000" and "abc" (which leadingNumber reads as 0) give none.
    if (!port || *port < 1 || *port > 65535)
        return std::nullopt;
    return quint16(*port);
}

QString portProblem(QByteArrayView value)
{
    const QString shown = QString::fromLatin1(value);
    const auto port = listenPort(value);
    if (!port)
        return QStringLiteral("the Local Port \"%1\" is not a port from 1 to 65535").arg(shown);
    // Lenient first, strict second: "2000abc" passes listenPort but fails wholeNumber, so the
    // second sentence names port 2000.
    if (!NumberConversion::wholeNumber(value))
        return QStringLiteral("the Local Port \"%1\" is not a whole number: port %2 would be "
                              "listened on and every client refused")
            .arg(shown)
            .arg(*port);
    return {};
}

QString missingLines(int lines)
{
    const int first = lines + 1;
    return first == int(AllSettings.size())
        ? QStringLiteral("line %1 missing").arg(first)
        : QStringLiteral("lines %1 to %2 missing").arg(first).arg(AllSettings.size());
}

// "lines 5 to 7 missing: port 2000 would be used"
static QString missingLinesTaken(int lines)
{
    const QString files = lines == 0 ? QStringLiteral("the default import and export files and ")
        : lines == 1                 ? QStringLiteral("the default export file and ")
                                     : QString();
    return missingLines(lines) + QStringLiteral(": ") + files + QStringLiteral("port ")
        + QString::fromLatin1(defaultValue(Setting::LocalPort, {}))
        + QStringLiteral(" would be used");
}

QStringList problems(const Reading &reading)
{
    QStringList found;
    // A failure hides the missing-lines sentence, since the line count then is incomplete.
    if (!reading.failure.isEmpty())
        found.append(QStringLiteral("cannot be read: ") + reading.failure);
    else if (reading.readable && reading.lines < int(AllSettings.size()))
        found.append(missingLinesTaken(reading.lines));
    // Checked on every reading, including a port left at its default.
    if (const QString port = portProblem(reading.settings.localPort()); !port.isEmpty())
        found.append(port + QStringLiteral(" (line 7)"));
    return found;
}

bool save(const QString &programDir, const Settings &settings, QString *error)
{
    QSaveFile file(ProgramFiles(programDir).settings());
    QByteArray content;
    // Each of the seven values is followed by the line end, so the file always has seven lines.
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
