/*
 * Runs the server program as a child process in headless mode for tests and reads what it prints.
 * start() and startPlain() store the command, and restart() launches it, directly or through a
 * wrapper command. Standard output and error are read into Printed buffers that split them into
 * lines, and every accessor reads what is pending first. The waits recheck a condition through
 * waitUntil, mostly by scanning log lines from an index taken before an action. The protocol
 * helpers pair each ProtocolClient send with the log entry or answer that shows the server handled
 * it.
 */
#include "tests/support/headlessserver.h"

#include "tests/support/builtprograms.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <csignal>

namespace {

// An entry longer than this is printed as its first 1024 bytes, then a marker and its total size
// in bytes.
constexpr qsizetype LongestEntry = 1024;

} // namespace

HeadlessServer::~HeadlessServer()
{
    // kill() returns false at once when nothing runs, so destroying a server that never started
    // does no harm.
    kill(5000);
}

QString HeadlessServer::binary()
{
    return BuiltPrograms::server();
}

void HeadlessServer::setProgram(const QString &path)
{
    m_program = path;
}

bool HeadlessServer::start(const QStringList &arguments, const QStringList &wrapper)
{
    // "--headless" always comes first. "--port=0" is added only when the caller gave no "--port"
    // option and portFromSettingsFile is not set; the port the server then uses is read back from
    // its log by waitForListening.
    QStringList all = QStringList { QStringLiteral("--headless") } + arguments;
    const bool portGiven = std::any_of(arguments.cbegin(), arguments.cend(),
        [](const QString &argument) { return argument.startsWith(QLatin1String("--port")); });
    if (!portFromSettingsFile && !portGiven)
        all.append(QStringLiteral("--port=0"));
    return startPlain(all, wrapper);
}

bool HeadlessServer::startPlain(const QStringList &arguments, const QStringList &wrapper)
{
    // Both are stored so that restart() can launch the same command again.
    m_arguments = arguments;
    m_wrapper = wrapper;
    return restart();
}

bool HeadlessServer::restart()
{
    // Clearing both buffers makes line indices, such as the from of waitForOut, count from the
    // start of this run.
    kill(5000);
    m_out = {};
    m_err = {};
    const QString program = m_program.isEmpty() ? binary() : m_program;
    // With a wrapper, its first element is started, and its remaining elements, the server binary
    // and the arguments become its arguments; e.g. wrapper {"a","-b"} runs a -b <server>
    // --headless ...
    if (m_wrapper.isEmpty()) {
        m_process.start(program, m_arguments);
    } else {
        m_process.start(
            m_wrapper.first(), m_wrapper.mid(1) + QStringList { program } + m_arguments);
    }
    return m_process.waitForStarted(5000);
}

void HeadlessServer::setEnvironment(const QStringList &variables)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &variable : variables) {
        const qsizetype equals = variable.indexOf(QLatin1Char('='));
        // A variable with no '=' gives equals of -1, so both left(-1) and mid(0) return the whole
        // text.
        environment.insert(variable.left(equals), variable.mid(equals + 1));
    }
    m_process.setProcessEnvironment(environment);
}

void HeadlessServer::setOutputFile(const QString &path)
{
    // Output sent to a file is appended there and not read into m_out, which then stays empty; an
    // empty path stops the redirection.
    m_process.setStandardOutputFile(path, QIODevice::Append);
    m_outToFile = !path.isEmpty();
}

void HeadlessServer::setErrorFile(const QString &path)
{
    m_process.setStandardErrorFile(path, QIODevice::Append);
    m_errToFile = !path.isEmpty();
}

void HeadlessServer::Printed::append(const QByteArray &bytes)
{
    // Complete lines move to lines without their '\n', and only the text after the last newline
    // stays in unended; e.g. unended "ab" plus "c\nd" gives the line "abc" and unended "d".
    unended += bytes;
    qsizetype start = 0;
    for (qsizetype end; (end = unended.indexOf('\n', start)) >= 0; start = end + 1)
        lines.append(unended.mid(start, end - start));
    unended.remove(0, start);
}

QByteArray HeadlessServer::Printed::text() const
{
    QByteArray text;
    for (const QByteArray &line : lines)
        text += line + '\n';
    // The unfinished tail is added without a newline, so the text is exactly what was read.
    return text + unended;
}

void HeadlessServer::readAvailable()
{
    if (!m_process.isOpen()) // never started: nothing to read, and no warning
        return;
    if (!m_outToFile)
        m_out.append(m_process.readAllStandardOutput());
    if (!m_errToFile)
        m_err.append(m_process.readAllStandardError());
}

QList<QByteArray> HeadlessServer::out()
{
    readAvailable();
    return m_out.lines;
}

QList<QByteArray> HeadlessServer::err()
{
    readAvailable();
    return m_err.lines;
}

QByteArray HeadlessServer::outText()
{
    readAvailable();
    return m_out.text();
}

QByteArray HeadlessServer::errText()
{
    readAvailable();
    return m_err.text();
}

void HeadlessServer::waitForMoreOutput(int timeout)
{
    // Waits only when nothing is buffered yet, so pending output returns at once.
    if (timeout > 0 && m_process.bytesAvailable() == 0)
        m_process.waitForReadyRead(timeout);
    readAvailable();
}

qsizetype HeadlessServer::waitFor(bool fromOut, QByteArrayView needle, qsizetype from, int timeout)
{
    qsizetype found = -1;
    // Returns the index of the first line at or after from that contains needle, or -1 if none
    // appears within the timeout; callers pass a line count taken before acting, so older lines
    // cannot match.
    waitUntil(
        [&] {
            const QList<QByteArray> lines = fromOut ? out() : err();
            for (qsizetype i = from; i < lines.size(); ++i) {
                if (lines[i].contains(needle)) {
                    found = i;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

qsizetype HeadlessServer::waitForOut(QByteArrayView needle, qsizetype from, int timeout)
{
    return waitFor(true, needle, from, timeout);
}

qsizetype HeadlessServer::waitForErr(QByteArrayView needle, qsizetype from, int timeout)
{
    return waitFor(false, needle, from, timeout);
}

quint16 HeadlessServer::waitForListening(int timeout)
{
    quint16 port = 0;
    waitUntil(
        [&] {
            // Each look rescans every line, and a "Connected (" entry resets the port. Only a
            // listen entry after the last connection counts, so a "Listen at ... : 4000" line
            // followed by a connection gives 0 until a new listen line appears.
            port = 0;
            for (const QByteArray &line : out()) {
                if (stampedText(line).startsWith("Connected ("))
                    port = 0;
                else if (const quint16 listened = listenPort(line); listened != 0)
                    port = listened;
            }
            return port != 0;
        },
        timeout);
    return port;
}

quint16 HeadlessServer::waitForListenEntry(qsizetype from, int timeout)
{
    quint16 port = 0;
    waitUntil(
        [&] {
            const QList<QByteArray> lines = out();
            // Unlike waitForListening, this takes the first listen entry at or after from,
            // whatever connections follow it.
            for (qsizetype i = from; i < lines.size() && port == 0; ++i)
                port = listenPort(lines[i]);
            return port != 0;
        },
        timeout);
    return port;
}

quint16 HeadlessServer::listenPort(const QByteArray &line, QByteArray *address)
{
    // Most lines are none, and the expressions are slow on a long one.
    if (!line.contains("Listen at "))
        return 0;
    static const QRegularExpression listen(QStringLiteral("^Listen at (.*) : (\\d+)$"));
    // A line without a timestamp yields empty text, which fails the match; group 1 is the address
    // and group 2 the port.
    const auto match = listen.match(QString::fromLatin1(stampedText(line)));
    if (!match.hasMatch())
        return 0;
    if (address)
        *address = match.captured(1).toLatin1();
    return quint16(match.captured(2).toUInt());
}

bool HeadlessServer::connect(ProtocolClient &client)
{
    const quint16 port = waitForListening();
    // Taken after the listen entry, so only a " Connected (" entry written for this client can
    // match.
    const qsizetype before = out().size();
    return port != 0 && client.connectTo(port) && client.readMessage() == "Welcome\r\n"
        && waitForOut(" Connected (", before) >= 0;
}

bool HeadlessServer::send(ProtocolClient &client, const QByteArray &chunk)
{
    const qsizetype before = out().size();
    // The server is expected to log each chunk as printed() renders it. Waiting for that line
    // means each chunk is handled before the next one is sent.
    const QByteArray line = printed(chunk);
    return client.send(chunk) && waitUntil([&] { return out().indexOf(line, before) >= 0; });
}

bool HeadlessServer::answersOk(ProtocolClient &client, const QByteArray &command)
{
    // After the "OK" to "endfile:", this waits until the uploads thread is idle, so the work that
    // command queued has run.
    return client.send(command) && client.readMessage() == "OK\r\n"
        && (command != "endfile:" || waitForFinishing());
}

// The thread that finishes uploads sleeps in poll(), as its event loop does
// when no job is left, several looks in a row. After an "OK" its job is
// queued already.
bool HeadlessServer::waitForFinishing(int timeout)
{
    // Any busy look resets the count, and a server that no longer runs counts as idle.
    constexpr int IdleLooks = 3;
    int idleLooks = 0;
    return waitUntil(
        [&] {
            idleLooks = !running() || uploadsThreadPolls(m_process.processId()) ? idleLooks + 1 : 0;
            return idleLooks >= IdleLooks;
        },
        timeout);
}

bool HeadlessServer::uploadsThreadPolls(qint64 pid)
{
    // A thread is recognised by its comm name. Its state is read just after the last ") " in stat,
    // since the parenthesised name may itself hold spaces or parentheses; it is idle when that
    // state is S and its wchan mentions poll.
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "uploads")
            continue;
        QFile stat(tasks.filePath(task + QStringLiteral("/stat")));
        QFile wchan(tasks.filePath(task + QStringLiteral("/wchan")));
        if (!stat.open(QIODevice::ReadOnly) || !wchan.open(QIODevice::ReadOnly))
            return false;
        const QByteArray state = stat.readAll();
        const qsizetype afterName = state.lastIndexOf(") ");
        return afterName >= 0 && state.mid(afterName + 2, 1) == "S"
            && wchan.readAll().contains("poll");
    }
    return false;
}

bool HeadlessServer::upload(ProtocolClient &client, const QList<QByteArray> &chunks)
{
    // Stops at the first step that fails: the "startfile:" answer, a chunk's log line, or the
    // "endfile:" answer.
    if (!answersOk(client, "startfile:"))
        return false;
    for (const QByteArray &chunk : chunks) {
        if (!send(client, chunk))
            return false;
    }
    return answersOk(client, "endfile:");
}

bool HeadlessServer::signal(int signal)
{
    return running() && ::kill(pid_t(m_process.processId()), signal) == 0;
}

bool HeadlessServer::kill(int timeout)
{
    if (!running())
        return false;
    m_process.kill();
    return waitForEnd(timeout);
}

bool HeadlessServer::waitForEnd(int timeout)
{
    // True when the process had already ended or ends within the timeout; the final read keeps its
    // last output in the buffers.
    if (running() && !m_process.waitForFinished(timeout))
        return false;
    readAvailable();
    return true;
}

int HeadlessServer::waitForExit(int timeout)
{
    if (!waitForEnd(timeout))
        return -1;
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QByteArray HeadlessServer::escaped(QByteArrayView bytes)
{
    QByteArray out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // A backslash is doubled, CR, LF and tab become \r, \n and \t, other printable ASCII
        // stays, and any other byte becomes \x and two lowercase hex digits; e.g. 0x1E gives \x1e.
        if (c == '\\')
            out += "\\\\";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (byte >= 0x20 && byte <= 0x7e)
            out += c;
        else
            out += "\\x" + QByteArray::number(byte, 16).rightJustified(2, '0');
    }
    return out;
}

QByteArray HeadlessServer::printed(QByteArrayView entry)
{
    if (entry.size() <= LongestEntry)
        return escaped(entry);
    // E.g. a 2000-byte entry gives its first 1024 bytes escaped, then the marker and "(2000
    // bytes)".
    return escaped(entry.first(LongestEntry)) + " \xe2\x80\xa6 (" + QByteArray::number(entry.size())
        + " bytes)";
}

QByteArray HeadlessServer::stampedText(const QByteArray &line)
{
    // Standard error's lines have the program's name first.
    static const QRegularExpression stamp(
        QStringLiteral("^(quordel: )?\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d "));
    const auto match = stamp.match(QString::fromLatin1(line));
    // Strips the optional program-name prefix and the date and minute stamp; a line without the
    // stamp gives an empty result.
    return match.hasMatch() ? line.mid(match.capturedLength()) : QByteArray();
}
