#include "tests/support/handlerscenario.h"

#include "core/handlerhost.h"
#include "core/incomingdatahandler.h"
#include "core/settingsfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <optional>

namespace HandlerScenario {

namespace {

constexpr qsizetype LargeExportSize = 300 * 1024;
constexpr QByteArrayView PreviousImport = "previous import\r\n";
constexpr QByteArrayView BlockerContent = "a regular file";

// ---------------------------------------------------------------------------
// The rules, written out a second time from the protocol's description. None
// of this calls the server's code, so a fault there cannot hide in both.

bool startsWith(const QByteArray &chunk, const char *command)
{
    return chunk.startsWith(command);
}

// A line ends at CR or at CR LF; a lone LF is part of the line; a last line
// without an end still counts; an empty file has no lines. The lines are
// views into the content.
QList<QByteArrayView> modelLines(const QByteArray &content)
{
    QList<QByteArrayView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < content.size(); ++i) {
        if (content[i] != '\r')
            continue;
        lines.append(QByteArrayView(content).sliced(start, i - start));
        if (i + 1 < content.size() && content[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < content.size())
        lines.append(QByteArrayView(content).sliced(start));
    return lines;
}

QByteArrayView trimmedOfSpaces(QByteArrayView text)
{
    while (text.startsWith(' '))
        text = text.sliced(1);
    while (text.endsWith(' '))
        text.chop(1);
    return text;
}

// One line per non-blank line: trimmed, without its last character, trimmed
// again, followed by CR LF.
QByteArray modelImport(const QByteArray &received)
{
    QByteArray out;
    for (const QByteArrayView line : modelLines(received)) {
        QByteArrayView kept = trimmedOfSpaces(line);
        if (kept.isEmpty())
            continue;
        kept.chop(1);
        out.append(trimmedOfSpaces(kept)).append("\r\n");
    }
    return out;
}

struct Entry
{
    bool stamped = false; // behind a "dd/mm/yyyy hh:mm " time stamp
    QByteArray text;
};

struct Expected
{
    QByteArray sent;
    QList<Entry> entries;
    QList<int> errors;
    bool receivedIsFile = false;
    QByteArray received;
    QByteArray import; // when the import path is a regular file's
    int listens = 0;
    qint64 linesSent = 0;
    bool receiving = false;
    bool stopped = false;  // the program ended inside a chunk
    bool exported = false; // some export completed
};

Expected model(const Input &in, const QByteArray &exportContent, const QByteArray &receivedPath)
{
    const bool exportReadable = in.exportKind <= 1;
    const bool receivedIsDir = in.flags & ReceivedIsDirectory;
    const bool clientGone = in.flags & ClientGone;
    const bool ending = in.flags & Ending;

    Expected e;
    e.receivedIsFile = !receivedIsDir && (in.flags & ReceivedExists);
    e.received = e.receivedIsFile ? in.receivedBefore : QByteArray();
    e.import = PreviousImport.toByteArray();
    bool uploadFailed = false;
    bool markedIncomplete = false; // the mark that outlives the process
    int pending = 0;               // acknowledged uploads not in the import file yet

    // An error is reported; when the program is ending, nothing more runs.
    const auto fail = [&](int number) {
        e.errors.append(number);
        e.stopped = ending;
        return ending;
    };
    // A client that has gone is not answered, and that is no error.
    const auto ok = [&] {
        if (!clientGone)
            e.sent += "OK\r\n";
        return true;
    };

    for (const QByteArray &chunk : in.chunks) {
        e.entries.append({ false, chunk });

        if (startsWith(chunk, "startricfile:")) {
            e.linesSent = 0;
            const QList<QByteArrayView> lines
                = exportReadable ? modelLines(exportContent) : QList<QByteArrayView>();
            if (!exportReadable) {
                if (fail(HandlerError::ExportNotOpened))
                    break;
            } else if (lines.isEmpty()) {
                if (fail(HandlerError::ExportEmpty))
                    break;
            } else if (clientGone) {
                // The export stops at its first send: nothing sent, no entry.
            } else {
                for (const QByteArrayView line : lines)
                    e.sent.append(line).append("\r\n");
                e.linesSent = lines.size();
                e.sent += "fineinvio:" + QByteArray::number(e.linesSent) + "\r\n";
                e.entries.append(
                    { false, "Record(s) inviati : " + QByteArray::number(e.linesSent) });
                e.exported = true;
            }
        }
        if (startsWith(chunk, "startfile:")) {
            uploadFailed = receivedIsDir;
            markedIncomplete = uploadFailed;
            if (uploadFailed) {
                if (fail(HandlerError::ReceivedNotCreated))
                    break;
            } else {
                e.receivedIsFile = true;
                e.received.clear();
            }
            e.receiving = true;
            if (!ok())
                break;
            continue; // the rest of a "startfile:" chunk is not stored
        }
        if (e.receiving && !startsWith(chunk, "endfile:")) {
            if (!uploadFailed)
                e.received += chunk + "\r\n";
        }
        if (startsWith(chunk, "endfile:")) {
            const bool wasOpen = e.receiving;
            e.receiving = false;
            // Records not all stored get no "OK": the client is dropped.
            if (wasOpen && uploadFailed) {
                if (fail(HandlerError::UploadNotStored))
                    break;
                ++e.listens;
                continue;
            }
            if (!ok())
                break;
            // Acknowledged uploads wait in pending/ until the import file
            // holds them (the archive is off); each "endfile:" tries again,
            // oldest first.
            if (wasOpen)
                ++pending;
            bool stop = false;
            if (in.importKind == 0) {
                if (wasOpen)
                    e.import = modelImport(e.received);
                pending = 0;
            } else {
                for (int i = 0; i < pending && !stop; ++i)
                    stop = fail(HandlerError::ImportNotWritten);
            }
            if (stop)
                break;
            if (wasOpen)
                continue;
            const QByteArray left = "; the import file was left as it was";
            if (markedIncomplete) {
                e.entries.append(
                    { true, "The last upload was incomplete and no new one has started" + left });
            } else if (!e.receivedIsFile) {
                e.entries.append(
                    { true, "No received data (" + receivedPath + " is missing)" + left });
            } else {
                if (in.importKind == 0)
                    e.import = modelImport(e.received);
                else if (fail(HandlerError::ImportNotWritten))
                    break;
            }
        }
        if (startsWith(chunk, "endoftrasmission"))
            ++e.listens;
    }
    return e;
}

// ---------------------------------------------------------------------------
// The handler's surroundings, in memory.

class MemoryHost : public HandlerHost
{
public:
    bool send(QByteArrayView bytes) override
    {
        if (clientGone)
            return false;
        sent.append(bytes);
        full = narrow;
        return true;
    }
    bool hasRoom() const override { return !full; }
    bool drained() const override { return !full; }
    void addActivity(const QByteArray &entry, ActivityKind) override { entries.append(entry); }
    void setCaption(const QByteArray &caption) override { captions.append(caption); }
    bool reportError(int number, const QByteArray &description) override
    {
        errors.append({ number, description });
        ended = ending;
        return !ending;
    }
    void pressListen() override { ++listens; }
    const Settings &settings() const override { return values; }

    bool clientGone = false;
    bool narrow = false; // each send fills the connection
    bool full = false;
    bool ending = false;
    bool ended = false;
    QByteArray sent;
    QList<QByteArray> entries;
    QList<QByteArray> captions;
    QList<std::pair<int, QByteArray>> errors;
    int listens = 0;
    Settings values;
    QString dir;
};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeFile(const QString &path, QByteArrayView content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly)
        && file.write(content.data(), content.size()) == content.size();
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                   .size());
}

bool isTimeStamp(QByteArrayView text)
{
    static constexpr char Pattern[] = "00/00/0000 00:00 ";
    if (text.size() < qsizetype(sizeof Pattern - 1))
        return false;
    for (qsizetype i = 0; i < qsizetype(sizeof Pattern - 1); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (Pattern[i] == '0' ? !digit : text[i] != Pattern[i])
            return false;
    }
    return true;
}

QByteArray shown(const QByteArray &bytes)
{
    constexpr qsizetype Limit = 200;
    QByteArray text = bytes.left(Limit).toPercentEncoding(" ;:/().,_-");
    if (bytes.size() > Limit)
        text += "... (" + QByteArray::number(bytes.size()) + " bytes)";
    return text;
}

class Checks
{
public:
    template <typename T> void equal(const char *what, const T &got, const T &expected)
    {
        if (!(got == expected))
            m_failures += QByteArray(what) + ": got " + describe(got) + ", expected "
                + describe(expected) + '\n';
    }
    void that(const char *what, bool holds)
    {
        if (!holds)
            m_failures += QByteArray(what) + '\n';
    }
    QByteArray failures() const { return m_failures; }

private:
    static QByteArray describe(const QByteArray &bytes) { return '"' + shown(bytes) + '"'; }
    static QByteArray describe(qint64 n) { return QByteArray::number(n); }
    static QByteArray describe(bool b) { return b ? "true" : "false"; }
    static QByteArray describe(const QList<int> &list)
    {
        QByteArray text = "[";
        for (int n : list)
            text += QByteArray::number(n) + ' ';
        return text.trimmed() + ']';
    }
    QByteArray m_failures;
};

} // namespace

Input decode(QByteArrayView bytes)
{
    const auto byteAt = [&](qsizetype i) { return i < bytes.size() ? uchar(bytes[i]) : 0u; };
    Input in;
    in.exportKind = int(byteAt(0) % 6);
    in.importKind = int(byteAt(1) % 4);
    in.flags = byteAt(2);

    QList<QByteArray> sections(1);
    for (qsizetype i = 3; i < bytes.size(); ++i) {
        if (bytes[i] == Separator)
            sections.append(QByteArray());
        else if (bytes[i] == Escape && i + 1 < bytes.size())
            sections.last() += bytes[++i];
        else
            sections.last() += bytes[i];
    }
    in.exportContent = sections.value(0);
    in.receivedBefore = sections.value(1);
    for (qsizetype i = 2; i < sections.size(); ++i) {
        if (!sections[i].isEmpty())
            in.chunks.append(sections[i]);
    }
    return in;
}

QByteArray encode(const Input &input)
{
    QByteArray bytes;
    bytes += char(input.exportKind);
    bytes += char(input.importKind);
    bytes += char(input.flags);
    QList<QByteArray> sections { input.exportContent, input.receivedBefore };
    sections += input.chunks;
    for (qsizetype s = 0; s < sections.size(); ++s) {
        if (s > 0)
            bytes += Separator;
        for (const char c : sections[s]) {
            if (c == Separator || c == Escape)
                bytes += Escape;
            bytes += c;
        }
    }
    return bytes;
}

QByteArray run(QByteArrayView bytes)
{
    const Input in = decode(bytes);
    QTemporaryDir tmp;
    if (!tmp.isValid())
        return "cannot make a temporary directory\n";
    const QString dir = tmp.path();
    const auto at
        = [&](const char *name) { return dir + QLatin1Char('/') + QString::fromUtf8(name); };

    QByteArray exportContent = in.exportContent;
    if ((in.flags & LargeExport) && !exportContent.isEmpty()) {
        while (exportContent.size() < LargeExportSize)
            exportContent += in.exportContent;
    }

    // The files around the handler, as the input asks.
    QByteArray failedSetUp;
    const auto make = [&](bool done, const char *what) {
        if (!done)
            failedSetUp += QByteArray("cannot set up ") + what + '\n';
    };
    make(writeFile(at("blocker"), BlockerContent), "the blocking file");
    const char *exportNames[] = { "artwce.txt", "artwc\xc3\xa9.txt", "missing.txt", "exportdir",
        "blocker/artwce.txt", "" };
    const QString exportPath = in.exportKind == 5 ? QString() : at(exportNames[in.exportKind]);
    if (in.exportKind <= 1)
        make(writeFile(exportPath, exportContent), "the export file");
    if (in.exportKind == 3)
        make(QDir(dir).mkdir(QStringLiteral("exportdir")), "the export directory");

    const char *importNames[]
        = { "quordel.txt", "quordel.txt", "blocker/quordel.txt", "nodir/quordel.txt" };
    const QString importPath = at(importNames[in.importKind]);
    if (in.importKind == 0)
        make(writeFile(importPath, PreviousImport), "the import file");
    if (in.importKind == 1)
        make(QDir(dir).mkdir(QStringLiteral("quordel.txt")), "the import directory");

    const QString receivedPath = at("app_quordel.txt");
    if (in.flags & ReceivedIsDirectory)
        make(QDir(dir).mkdir(QStringLiteral("app_quordel.txt")), "the received-data directory");
    else if (in.flags & ReceivedExists)
        make(writeFile(receivedPath, in.receivedBefore), "the received-data file");
    if (!failedSetUp.isEmpty())
        return failedSetUp;

    MemoryHost host;
    host.dir = dir;
    host.clientGone = in.flags & ClientGone;
    host.ending = in.flags & Ending;
    host.narrow = in.flags & NarrowConnection;
    host.values = SettingsFile::defaults(dir);
    host.values[Setting::ImportPath] = QFile::encodeName(importPath);
    host.values[Setting::ExportPath] = QFile::encodeName(exportPath);

    const int descriptorsBefore = openDescriptors();
    bool receiving = false;
    qint64 linesSent = 0;
    {
        IncomingDataHandler handler(host, host.dir);
        for (const QByteArray &chunk : in.chunks) {
            // A waiting export goes on each time the connection drains; every
            // resume sends a block or ends, so the loop is bounded by the file.
            for (bool handled = handler.handle(chunk); !handled && !host.ended;) {
                host.full = false;
                handled = handler.resume();
            }
            if (host.ended)
                break;
        }
        receiving = handler.receiving();
        linesSent = handler.linesSent();
        handler.closeFiles();
    }
    const int descriptorsAfter = openDescriptors();

    const Expected e = model(in, exportContent, QFile::encodeName(receivedPath));
    Checks check;
    check.equal("bytes sent to the client", host.sent, e.sent);

    QList<int> errorNumbers;
    for (const auto &[number, description] : host.errors) {
        errorNumbers.append(number);
        check.that("an error without a description", !description.isEmpty());
    }
    check.equal("errors reported", errorNumbers, e.errors);

    check.equal(
        "number of activity entries", qint64(host.entries.size()), qint64(e.entries.size()));
    for (qsizetype i = 0; i < qMin(host.entries.size(), e.entries.size()); ++i) {
        const QByteArray &got = host.entries[i];
        if (e.entries[i].stamped) {
            check.that("an entry without its time stamp", isTimeStamp(got));
            check.equal("a stamped activity entry", got.mid(17), e.entries[i].text);
        } else {
            check.equal("an activity entry", got, e.entries[i].text);
        }
    }

    const QFileInfo received(receivedPath);
    if (in.flags & ReceivedIsDirectory) {
        check.that("app_quordel.txt is no longer the directory it was", received.isDir());
    } else if (e.receivedIsFile) {
        check.that("app_quordel.txt is not a file", received.isFile());
        check.equal("app_quordel.txt", readFile(receivedPath), e.received);
    } else {
        check.that("app_quordel.txt was made with no upload", !received.exists());
    }

    switch (in.importKind) {
    case 0: check.equal("the import file", readFile(importPath), e.import); break;
    case 1: check.that("the import directory was replaced", QFileInfo(importPath).isDir()); break;
    case 2:
        check.equal("the file blocking the import path", readFile(at("blocker")),
            BlockerContent.toByteArray());
        break;
    case 3:
        check.that("the missing import directory was made", !QFileInfo::exists(at("nodir")));
        break;
    }

    // Nothing is left behind: no temporary file of a failed save, no descriptor.
    const QSet<QString> known { QStringLiteral("blocker"), QStringLiteral("artwce.txt"),
        QString::fromUtf8("artwc\xc3\xa9.txt"), QStringLiteral("exportdir"),
        QStringLiteral("quordel.txt"), QStringLiteral("app_quordel.txt"),
        QStringLiteral("app_quordel.incomplete"), QStringLiteral("pending") };
    for (const QString &name :
        QDir(dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden))
        check.that(qPrintable(QStringLiteral("an unexpected file was left: ") + name),
            known.contains(name));
    check.equal(
        "open descriptors after the handler", qint64(descriptorsAfter), qint64(descriptorsBefore));

    check.equal("\"endoftrasmission\" presses of Listen", qint64(host.listens), qint64(e.listens));
    check.equal("the program stopped on an error", host.ended, e.stopped);
    if (!e.stopped) {
        check.equal("the upload is open", receiving, e.receiving);
        check.equal("lines of the last export", linesSent, e.linesSent);
    }

    for (const QByteArray &caption : host.captions) {
        check.that("an unknown caption",
            caption == TransferCaption || caption.startsWith("Record(s) inviati : "));
    }
    if (e.exported)
        check.that("the caption is not back after the export",
            !host.captions.isEmpty() && host.captions.last() == TransferCaption);
    else
        check.that("a caption changed with no export", host.captions.isEmpty());

    return check.failures();
}

} // namespace HandlerScenario
