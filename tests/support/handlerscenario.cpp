#include "tests/support/handlerscenario.h"

#include "core/activity.h"
#include "core/handlerhost.h"
#include "core/session/incomingdatahandler.h"
#include "core/settings/settingsfile.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HandlerScenario {

namespace {

constexpr qsizetype LargeExportSize = 257 * 1024;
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
// without an end still counts; an empty file has no lines. Each line is handed
// to take as a view into the content; a large export has tens of thousands.
template <typename Take> void forEachModelLine(const QByteArray &content, Take take)
{
    const char *begin = content.constData();
    const char *end = begin + content.size();
    const char *start = begin;
    while (
        const char *cr = static_cast<const char *>(std::memchr(start, '\r', size_t(end - start)))) {
        take(QByteArrayView(start, cr));
        start = cr + 1 < end && cr[1] == '\n' ? cr + 2 : cr + 1;
    }
    if (start < end)
        take(QByteArrayView(start, end));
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
    forEachModelLine(received, [&](QByteArrayView line) {
        QByteArrayView kept = trimmedOfSpaces(line);
        if (kept.isEmpty())
            return;
        kept.chop(1);
        out.append(trimmedOfSpaces(kept)).append("\r\n");
    });
    return out;
}

// The export file as the client receives it: every line followed by CR LF.
struct ModelExport
{
    QByteArray bytes;
    qint64 lines = 0;
};

// The export file's content and the bytes the rules send of it, kept from one
// run to the next. Under the sanitizers every page of fresh memory this size
// costs more than the rest of a run, and the fuzzer runs several mutations of
// one input in a row, which often leave its export section as it was. Nothing
// outside holds on to the memory once a run is over.
class ExportFile
{
public:
    // The content the input asks for: its export section, repeated past
    // LargeExportSize for a large export.
    const QByteArray &content(const Input &in)
    {
        const bool large = (in.flags & LargeExport) && !in.exportContent.isEmpty();
        if (m_known && large == m_large && in.exportContent == m_section)
            return large ? m_largeContent : m_section;
        m_known = true;
        m_large = large;
        m_section = in.exportContent;
        m_sentKnown = false;
        if (large) {
            const qsizetype size = m_section.size();
            m_largeContent.resize((LargeExportSize + size - 1) / size * size);
            std::memcpy(m_largeContent.data(), m_section.constData(), size_t(size));
            for (qsizetype done = size; done < m_largeContent.size(); done *= 2) {
                std::memcpy(m_largeContent.data() + done, m_largeContent.constData(),
                    size_t(qMin(done, m_largeContent.size() - done)));
            }
        }
        return large ? m_largeContent : m_section;
    }

    // What the client receives of the content last asked for.
    ModelExport sent()
    {
        if (!m_sentKnown) {
            const QByteArray &content = m_large ? m_largeContent : m_section;
            // A line gains two bytes at most (the last one, when it has no end).
            m_sent.resize(2 * content.size() + 2);
            char *out = m_sent.data();
            m_lines = 0;
            forEachModelLine(content, [&](QByteArrayView line) {
                std::memcpy(out, line.data(), size_t(line.size()));
                out += line.size();
                *out++ = '\r';
                *out++ = '\n';
                ++m_lines;
            });
            m_sent.resize(out - m_sent.constData());
            m_sentKnown = true;
        }
        return { m_sent, m_lines };
    }

private:
    bool m_known = false;
    bool m_large = false;
    QByteArray m_section;
    QByteArray m_largeContent;
    bool m_sentKnown = false;
    QByteArray m_sent;
    qint64 m_lines = 0;
};

ExportFile &exportFile()
{
    static ExportFile kept;
    return kept;
}

struct Entry
{
    bool stamped = false; // behind a "dd/mm/yyyy hh:mm " time stamp
    QByteArray text;
};

struct Expected
{
    // The bytes for the client, in order. An export sent again and again is
    // one piece shared each time, not a copy.
    QList<QByteArray> sent;
    QList<Entry> entries;
    QList<int> errors;
    // How the description of each error starts, where the rules say; empty
    // where any description will do.
    QList<QByteArray> errorStarts;
    bool receivedIsFile = false;
    QByteArray received;
    QByteArray import;     // when the import path is a regular file's
    int sessionsEnded = 0; // "endoftrasmission", or an upload refused
    qint64 linesSent = 0;
    bool receiving = false;
    bool exported = false; // some export completed
    // The acknowledged uploads not in the import file yet, oldest first: what
    // each held when it was acknowledged.
    QList<QByteArray> pending;
};

// The export file's content comes from exportFile(), asked for this input.
// The client of every scenario, as the entries name it.
constexpr QByteArrayView Peer = "127.0.0.1";

Expected model(const Input &in, const QByteArray &receivedPath, const QByteArray &importPath)
{
    const bool exportReadable = in.exportKind <= 1;
    const bool receivedIsDir = in.flags & ReceivedIsDirectory;
    const bool clientGone = in.flags & ClientGone;

    Expected e;
    e.receivedIsFile = !receivedIsDir && (in.flags & ReceivedExists);
    e.received = e.receivedIsFile ? in.receivedBefore : QByteArray();
    e.import = PreviousImport.toByteArray();
    bool uploadFailed = false;
    bool markedIncomplete = false; // the mark that outlives the process
    qint64 lost = 0;               // chunks of the open upload not stored

    // An error is reported, and the next step runs.
    const auto fail = [&](int number, const QByteArray &start = QByteArray()) {
        e.errors.append(number);
        e.errorStarts.append(start);
    };
    // A client that has gone is not answered, and that is no error.
    static const QByteArray Ok = "OK\r\n";
    const auto ok = [&] {
        if (!clientGone)
            e.sent.append(Ok);
    };
    // Every "startricfile:" sends the same file: it is worked out once, when
    // first asked for.
    std::optional<ModelExport> exportSent;

    for (const QByteArray &chunk : in.chunks) {
        e.entries.append({ false, chunk });

        if (startsWith(chunk, "startricfile:")) {
            e.linesSent = 0;
            if (exportReadable && !exportSent)
                exportSent = exportFile().sent();
            if (!exportReadable) {
                fail(HandlerError::ExportNotOpened);
            } else if (exportSent->lines == 0) {
                fail(HandlerError::ExportEmpty);
            } else if (clientGone) {
                // The export stops at its first send: nothing sent, no entry.
            } else {
                e.sent.append(exportSent->bytes);
                e.linesSent = exportSent->lines;
                e.sent.append("fineinvio:" + QByteArray::number(e.linesSent) + "\r\n");
                e.entries.append(
                    { false, "Record(s) inviati : " + QByteArray::number(e.linesSent) });
                e.entries.append({ true, "Export sent to " + Peer.toByteArray() });
                e.exported = true;
            }
        }
        if (startsWith(chunk, "startfile:")) {
            uploadFailed = receivedIsDir;
            markedIncomplete = uploadFailed;
            lost = 0;
            if (uploadFailed) {
                fail(HandlerError::ReceivedNotCreated);
            } else {
                e.receivedIsFile = true;
                e.received.clear();
            }
            e.receiving = true;
            ok();
            continue; // the rest of a "startfile:" chunk is not stored
        }
        if (e.receiving && !startsWith(chunk, "endfile:")) {
            if (!uploadFailed)
                e.received += chunk + "\r\n";
            else
                ++lost;
        }
        if (startsWith(chunk, "endfile:")) {
            const bool wasOpen = e.receiving;
            e.receiving = false;
            // Records not all stored get no "OK": the client is dropped.
            if (wasOpen && uploadFailed) {
                fail(HandlerError::UploadNotStored,
                    QByteArray::number(lost) + " chunk(s) of this upload were not stored");
                ++e.sessionsEnded;
                continue;
            }
            ok();
            // Acknowledged uploads wait in pending/ until the import file
            // holds them (the archive is off); each "endfile:" tries again,
            // oldest first.
            if (wasOpen)
                e.pending.append(e.received);
            if (in.importKind == 0) {
                if (wasOpen) {
                    e.import = modelImport(e.received);
                    const qsizetype records = e.import.count("\r\n");
                    e.entries.append({ true,
                        "Upload from " + Peer.toByteArray() + ": " + QByteArray::number(records)
                            + (records == 1 ? " record, " : " records, ")
                            + QByteArray::number(e.received.size()) + " bytes -> " + importPath });
                }
                e.pending.clear();
            } else {
                for (qsizetype i = 0; i < e.pending.size(); ++i)
                    fail(HandlerError::ImportNotWritten);
            }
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
                else
                    fail(HandlerError::ImportNotWritten);
            }
        }
        if (startsWith(chunk, "endoftrasmission"))
            ++e.sessionsEnded;
    }
    return e;
}

// ---------------------------------------------------------------------------
// The handler's surroundings, in memory.

constexpr qsizetype ShownBytes = 200;

QByteArray shown(const QByteArray &bytes)
{
    QByteArray text = bytes.left(ShownBytes).toPercentEncoding(" ;:/().,_-");
    if (bytes.size() > ShownBytes)
        text += "... (" + QByteArray::number(bytes.size()) + " bytes)";
    return text;
}

// The bytes sent to the client, compared with the expected ones as they come,
// so that neither is copied whole: one run may send the large export many
// times over. From the first byte that differs, what came is kept for the
// report.
class SentBytes
{
public:
    explicit SentBytes(const QList<QByteArray> &expected)
        : m_expected(expected)
    {
        for (const QByteArray &piece : expected)
            m_expectedSize += piece.size();
    }

    void append(QByteArrayView bytes)
    {
        while (!bytes.isEmpty() && m_differsAt < 0) {
            if (m_piece < m_expected.size() && m_offset == m_expected[m_piece].size()) {
                ++m_piece;
                m_offset = 0;
                continue;
            }
            if (m_piece == m_expected.size()) {
                m_differsAt = m_size; // more than expected
                break;
            }
            const QByteArrayView rest = QByteArrayView(m_expected[m_piece]).sliced(m_offset);
            const qsizetype n = qMin(bytes.size(), rest.size());
            qsizetype same = 0;
            if (std::memcmp(bytes.data(), rest.data(), size_t(n)) == 0)
                same = n;
            else
                while (bytes[same] == rest[same])
                    ++same;
            m_size += same;
            m_offset += same;
            bytes = bytes.sliced(same);
            if (same < n)
                m_differsAt = m_size;
        }
        if (m_differsAt >= 0) {
            m_got.append(bytes.first(qMin(bytes.size(), ShownBytes - m_got.size())));
            m_size += bytes.size();
        }
    }

    // Empty when every expected byte came, and nothing else.
    QByteArray mismatch() const
    {
        if (m_differsAt < 0 && m_size == m_expectedSize)
            return {};
        // Where the bytes part: where one differs, or where either ends.
        const qsizetype at = m_differsAt < 0 ? m_size : m_differsAt;
        return "bytes sent to the client: " + QByteArray::number(m_size) + " sent, "
            + QByteArray::number(m_expectedSize) + " expected; from byte " + QByteArray::number(at)
            + " got \"" + shown(m_got) + "\", expected \"" + shown(expectedAtCursor()) + "\"\n";
    }

private:
    // Up to ShownBytes of the expected bytes from where the comparison stopped.
    QByteArray expectedAtCursor() const
    {
        QByteArray text;
        qsizetype offset = m_offset;
        for (qsizetype i = m_piece; i < m_expected.size() && text.size() < ShownBytes; ++i) {
            text += QByteArrayView(m_expected[i])
                        .sliced(offset)
                        .first(qMin(m_expected[i].size() - offset, ShownBytes - text.size()));
            offset = 0;
        }
        return text;
    }

    const QList<QByteArray> &m_expected;
    qsizetype m_expectedSize = 0;
    qsizetype m_piece = 0;  // the comparison's place in the expected bytes
    qsizetype m_offset = 0; // in m_expected[m_piece]
    qsizetype m_size = 0;   // bytes sent
    qsizetype m_differsAt = -1;
    QByteArray m_got; // sent from where they differ
};

class MemoryHost : public HandlerHost, public Outbox
{
public:
    explicit MemoryHost(const QList<QByteArray> &expectedSent)
        : sent(expectedSent)
    {
    }

    bool send(QByteArrayView bytes) override
    {
        if (clientGone)
            return false;
        sent.append(bytes);
        full = narrow;
        return true;
    }
    qint64 sendPart(QByteArrayView bytes) override
    {
        if (full)
            return 0;
        return send(bytes) ? bytes.size() : -1;
    }
    bool drained() const override { return !full; }
    QByteArray peer() const override { return Peer.toByteArray(); }
    // As the server's outputs show them.
    void addActivity(const QByteArray &text, ActivityKind kind) override
    {
        entries.append(Activity::now(kind, text).entry());
    }
    void exportProgress(qint64 linesSent) override { exportEvents.append(linesSent); }
    void exportEnded() override { exportEvents.append(ExportEnded); }
    void reportError(int number, const QByteArray &description) override
    {
        errors.append({ number, description });
    }

    bool clientGone = false;
    bool narrow = false; // each send fills the connection
    bool full = false;
    SentBytes sent;
    QList<QByteArray> entries;
    // The lines each export had sent, as it went, and ExportEnded where one
    // ended.
    static constexpr qint64 ExportEnded = -1;
    QList<qint64> exportEvents;
    QList<std::pair<int, QByteArray>> errors;
    Settings values;
    QString dir;
};

// The files are read and written with the system's calls: a run sets up
// several, and QFile's own work showed in the fuzzer's time.
QByteArray readFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "<unreadable>";
    QByteArray content;
    char block[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, block, sizeof block)) > 0)
        content.append(block, got);
    ::close(fd);
    return got == 0 ? content : QByteArray("<unreadable>");
}

bool writeFile(const QString &path, QByteArrayView content)
{
    const int fd = ::open(
        QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    qsizetype done = 0;
    for (ssize_t put = 0; done < content.size(); done += put) {
        put = ::write(fd, content.data() + done, size_t(content.size() - done));
        if (put <= 0)
            break;
    }
    return ::close(fd) == 0 && done == content.size();
}

// Hands take the name of every entry of the directory open as fd, but "."
// and "..". The buffer is on the stack: every run lists two directories, twice
// for one of them, and fresh heap memory is what costs most under ASan.
template <typename Take> bool forEachName(int fd, Take take)
{
    alignas(dirent64) char buffer[4096];
    for (;;) {
        const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
        if (got <= 0)
            return got == 0;
        for (ssize_t at = 0; at < got;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(buffer + at);
            at += entry->d_reclen;
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                take(*entry);
        }
    }
}

bool makeDirectory(const QString &path)
{
    return ::mkdir(QFile::encodeName(path).constData(), 0777) == 0;
}

// The descriptors open in this process, in order, but the listing's own.
QList<int> openDescriptors()
{
    const int listing = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return { -1 };
    QList<int> descriptors;
    const bool listed = forEachName(listing, [&](const dirent64 &entry) {
        char *end = nullptr;
        const long number = std::strtol(entry.d_name, &end, 10);
        if (*end != '\0' || end == entry.d_name)
            descriptors.append(-1); // not a descriptor's name: never equal
        else if (number != listing)
            descriptors.append(int(number));
    });
    ::close(listing);
    if (!listed)
        return { -1 };
    std::sort(descriptors.begin(), descriptors.end());
    return descriptors;
}

void ignoreName(const char *) { }

// Removes everything in the directory path (relative to the directory open as
// parent), at any depth, but not the directory itself; each name found at the
// top goes to seen. False when anything could not be removed. Passes go on
// until one finds the directory empty, so that an entry a listing may miss
// while entries are removed is not left.
template <typename Seen> bool emptyDirectory(int parent, const char *path, Seen seen)
{
    const int fd = ::openat(parent, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool emptied = true;
    for (bool found = true; found && emptied;) {
        found = false;
        emptied = forEachName(fd, [&](const dirent64 &entry) {
            found = true;
            seen(entry.d_name);
            if (entry.d_type == DT_DIR ? emptyDirectory(fd, entry.d_name, ignoreName)
                        && ::unlinkat(fd, entry.d_name, AT_REMOVEDIR) == 0
                                       : ::unlinkat(fd, entry.d_name, 0) == 0)
                return;
            emptied = false;
        }) && emptied;
        if (found && ::lseek(fd, 0, SEEK_SET) != 0)
            emptied = false;
    }
    ::close(fd);
    return emptied;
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
    void add(const QByteArray &failures) { m_failures += failures; }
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

    // Bytes are added a run at a time, from start up to a separator or an
    // escape; an escaped byte starts the next run.
    QList<QByteArray> sections(1);
    qsizetype start = 3;
    for (qsizetype i = 3; i < bytes.size(); ++i) {
        if (bytes[i] == Separator) {
            sections.last() += bytes.sliced(start, i - start);
            sections.append(QByteArray());
            start = i + 1;
        } else if (bytes[i] == Escape && i + 1 < bytes.size()) {
            sections.last() += bytes.sliced(start, i - start);
            start = ++i;
        }
    }
    if (start < bytes.size())
        sections.last() += bytes.sliced(start);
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

namespace {

// The run itself, in dir: the files as the input asks, the handler over the
// chunks, and every check but the one on the files left, which the caller
// makes as it empties dir.
void runIn(const Input &in, const QString &dir, Checks &check)
{
    const auto at
        = [&](const char *name) { return dir + QLatin1Char('/') + QString::fromUtf8(name); };

    const QByteArray &exportContent = exportFile().content(in);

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
        make(makeDirectory(at("exportdir")), "the export directory");

    const char *importNames[]
        = { "quordel.txt", "quordel.txt", "blocker/quordel.txt", "nodir/quordel.txt" };
    const QString importPath = at(importNames[in.importKind]);
    if (in.importKind == 0)
        make(writeFile(importPath, PreviousImport), "the import file");
    if (in.importKind == 1)
        make(makeDirectory(at("quordel.txt")), "the import directory");

    const QString receivedPath = at("app_quordel.txt");
    if (in.flags & ReceivedIsDirectory)
        make(makeDirectory(at("app_quordel.txt")), "the received-data directory");
    else if (in.flags & ReceivedExists)
        make(writeFile(receivedPath, in.receivedBefore), "the received-data file");
    if (!failedSetUp.isEmpty()) {
        check.add(failedSetUp);
        return;
    }

    // The model needs nothing from the run: the bytes sent are checked
    // against it as they go.
    const Expected e = model(in, QFile::encodeName(receivedPath), QFile::encodeName(importPath));

    MemoryHost host(e.sent);
    host.dir = dir;
    host.clientGone = in.flags & ClientGone;
    host.narrow = in.flags & NarrowConnection;
    host.values = SettingsFile::defaults(dir);
    host.values[Setting::ImportPath] = QFile::encodeName(importPath);
    host.values[Setting::ExportPath] = QFile::encodeName(exportPath);

    const QList<int> descriptorsBefore = openDescriptors();
    bool receiving = false;
    qint64 linesSent = 0;
    int sessionsEnded = 0;
    {
        using Outcome = IncomingDataHandler::Outcome;
        UploadPipeline uploads(host, ProgramFiles(host.dir));
        IncomingDataHandler handler(host, uploads, ProgramFiles(host.dir));
        handler.setSettings(host.values);
        uploads.setImportPath(importPath);
        for (const QByteArray &chunk : in.chunks) {
            // A waiting export goes on each time the connection drains; every
            // resume sends a block or ends, so the loop is bounded by the file.
            Outcome outcome = handler.handle(chunk, host);
            while (outcome == Outcome::WaitForDrain) {
                host.full = false;
                outcome = handler.resume(host);
            }
            // The next chunk comes from the next client.
            if (outcome == Outcome::EndSession)
                ++sessionsEnded;
        }
        receiving = handler.receiving();
        linesSent = handler.linesSent();
        handler.closeFiles();
    }
    const QList<int> descriptorsAfter = openDescriptors();

    check.add(host.sent.mismatch());

    QList<int> errorNumbers;
    for (const auto &[number, description] : host.errors) {
        errorNumbers.append(number);
        check.that("an error without a description", !description.isEmpty());
    }
    check.equal("errors reported", errorNumbers, e.errors);
    for (qsizetype i = 0; i < qMin(host.errors.size(), e.errorStarts.size()); ++i) {
        const QByteArray &start = e.errorStarts[i];
        if (!start.isEmpty())
            check.equal("the start of an error's description",
                host.errors[i].second.left(start.size()), start);
    }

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

    // Each acknowledged upload not imported yet waits in pending/, under a
    // name that sorts in the order of acknowledgement, holding its records.
    QList<QByteArray> waiting;
    const QString pendingDir = at("pending");
    const int pendingFd = ::open(
        QFile::encodeName(pendingDir).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (pendingFd >= 0) {
        forEachName(pendingFd, [&](const dirent64 &entry) { waiting.append(entry.d_name); });
        ::close(pendingFd);
    }
    std::sort(waiting.begin(), waiting.end());
    check.equal("uploads waiting in pending/", qint64(waiting.size()), qint64(e.pending.size()));
    for (qsizetype i = 0; i < qMin(waiting.size(), e.pending.size()); ++i) {
        check.that(("not an acknowledged upload's name: pending/" + waiting[i]).constData(),
            waiting[i].endsWith(".acked"));
        check.equal("the records of a waiting upload",
            readFile(pendingDir + QLatin1Char('/') + QFile::decodeName(waiting[i])), e.pending[i]);
    }

    check.equal("open descriptors after the handler", descriptorsAfter, descriptorsBefore);

    check.equal("sessions ended by the handler", qint64(sessionsEnded), qint64(e.sessionsEnded));
    check.equal("the upload is open", receiving, e.receiving);
    check.equal("lines of the last export", linesSent, e.linesSent);

    if (e.exported)
        check.that("the export's end was not told",
            !host.exportEvents.isEmpty() && host.exportEvents.last() == MemoryHost::ExportEnded);
    else
        check.that("export progress told with no export", host.exportEvents.isEmpty());
}

} // namespace

QByteArray run(QByteArrayView bytes)
{
    QTemporaryDir tmp;
    if (!tmp.isValid())
        return "cannot make a temporary directory\n";
    return run(bytes, tmp.path());
}

QByteArray run(QByteArrayView bytes, const QString &dir)
{
    Checks check;
    runIn(decode(bytes), dir, check);

    // Nothing is left behind: no temporary file of a failed save. The
    // directory is emptied on the way, ready for the next run.
    static constexpr QByteArrayView Known[] = { "blocker", "artwce.txt", "artwc\xc3\xa9.txt",
        "exportdir", "quordel.txt", "app_quordel.txt", "app_quordel.incomplete", "pending" };
    const bool emptied
        = emptyDirectory(AT_FDCWD, QFile::encodeName(dir).constData(), [&](const char *name) {
              if (std::find(std::begin(Known), std::end(Known), QByteArrayView(name))
                  == std::end(Known))
                  check.that(
                      QByteArray("an unexpected file was left: ").append(name).constData(), false);
          });
    check.that("the files of the run could not all be removed", emptied);
    return check.failures();
}

} // namespace HandlerScenario
