#pragma once

#include "tests/support/protocolclient.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QStringList>

// The real program, started with the given arguments (after --headless, or
// alone for a run such as --check or one with its windows), with what it
// prints on standard output and standard error collected line by line. Every
// wait but waitForMoreOutput() spins the event loop, and each gives up after a
// bounded time. It can be killed and started again in the same directory. A
// program still running when the fixture goes is killed.
class HeadlessServer
{
public:
    static constexpr int Timeout = ProtocolClient::Timeout;

    HeadlessServer() = default;
    HeadlessServer(const HeadlessServer &) = delete;
    HeadlessServer &operator=(const HeadlessServer &) = delete;
    ~HeadlessServer();

    // The program under test, as this build made it.
    static QString binary();
    // For the runs that follow: the program to run instead of binary(), as
    // the stress programs are told with --binary. Empty runs binary() again.
    void setProgram(const QString &path);

    // Starts `quordel --headless ARGUMENTS`, behind the wrapper command when
    // one is given (such as setpriv with its options), on a port the system
    // chooses (--port=0) unless the arguments name one or
    // portFromSettingsFile is set. False when it did not start. Whatever an
    // earlier run printed is forgotten.
    bool start(const QStringList &arguments, const QStringList &wrapper = {});
    // Whether start() leaves the port to line 7 of parm01.txt.
    bool portFromSettingsFile = false;
    // Starts `quordel ARGUMENTS` as they are.
    bool startPlain(const QStringList &arguments, const QStringList &wrapper = {});
    // Starts the program again as the last start did: the same arguments and
    // wrapper, so in the same directory, as after a crash (kill()). Whatever
    // the earlier run printed is forgotten.
    bool restart();

    // For the runs that follow: variables ("NAME=VALUE") added to the
    // environment the program inherits.
    void setEnvironment(const QStringList &variables);
    // For the runs that follow: standard output or standard error appended to
    // the file (a regular file, or a FIFO already open for reading) instead of
    // being collected, so that out() or err() stays empty. An empty path
    // collects it again.
    void setOutputFile(const QString &path);
    void setErrorFile(const QString &path);

    // The complete lines printed so far.
    QList<QByteArray> out();
    QList<QByteArray> err();
    // Everything printed so far, byte for byte, with a last line not ended yet.
    QByteArray outText();
    QByteArray errText();
    // Waits up to the time for more on standard output, without spinning the
    // event loop, and collects what came: for callers that drive their
    // sockets with blocking calls. Returns at once when output is waiting.
    void waitForMoreOutput(int timeout);

    // The index of the first line printed at or after index `from` that
    // contains the needle, waiting for it; -1 when none came in time.
    qsizetype waitForOut(QByteArrayView needle, qsizetype from = 0, int timeout = Timeout);
    qsizetype waitForErr(QByteArrayView needle, qsizetype from = 0, int timeout = Timeout);

    // Waits until the server listens for a new client (a "Listen at" entry
    // after the last connection) and returns its port; 0 when it did not.
    quint16 waitForListening(int timeout = Timeout);
    // The port of the first Listen entry printed at or after index `from`,
    // waiting for it; 0 when none came in time.
    quint16 waitForListenEntry(qsizetype from = 0, int timeout = Timeout);
    // The port a Listen entry ("dd/mm/yyyy hh:mm Listen at ADDRESS : PORT",
    // as the program prints it and its windows show it) names, and its
    // address when asked for; 0 for any other line.
    static quint16 listenPort(const QByteArray &line, QByteArray *address = nullptr);

    // Connects a client to the port it listens on, takes the greeting and
    // waits for the Connected entry.
    bool connect(ProtocolClient &client);
    // Sends one transmission and waits until the server has printed it as an
    // entry of its own, so that the next one arrives as a chunk of its own.
    bool send(ProtocolClient &client, const QByteArray &chunk);
    // Sends a command the server answers with "OK"; after "endfile:" it also
    // waits until the upload is finished (archived, imported), which the
    // server does on a thread of its own.
    bool answersOk(ProtocolClient &client, const QByteArray &command);
    bool waitForFinishing(int timeout = Timeout);
    // Whether the thread of process pid that finishes uploads sleeps in
    // poll(), as its event loop does when no job is left.
    static bool uploadsThreadPolls(qint64 pid);
    // startfile:, the records (each as its own chunk), endfile:, each answered.
    bool upload(ProtocolClient &client, const QList<QByteArray> &chunks);

    bool signal(int signal);
    // SIGKILL, as a crash would end it, and waits until it has ended; what it
    // printed before is kept. False when it was not running, or still was
    // after the time.
    bool kill(int timeout = Timeout);
    // Whether the program has ended, by itself or by a signal, within the
    // time; what it printed is collected.
    bool waitForEnd(int timeout = Timeout);
    // The exit status once the program has ended by itself; -1 when it was
    // still running after the time, or died of a signal.
    int waitForExit(int timeout = Timeout);
    // How the last run ended, once it has.
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    int exitCode() const { return m_process.exitCode(); }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // For figures of its own in /proc (memory, descriptors, threads).
    qint64 processId() const { return m_process.processId(); }

    // An entry as the program prints and logs it: every byte escaped, and an
    // entry over 1,024 bytes cut to its first 1,024 bytes followed by
    // " … (N bytes)".
    static QByteArray printed(QByteArrayView entry);
    static QByteArray escaped(QByteArrayView bytes);
    // The text of an entry behind its "dd/mm/yyyy hh:mm " time stamp; empty
    // when the line has no stamp.
    static QByteArray stampedText(const QByteArray &line);

private:
    // What one stream printed: its complete lines, kept as they come so that
    // a long run's output is not split again at every look, and the start of
    // the next one.
    struct Printed
    {
        QList<QByteArray> lines;
        QByteArray unended;

        void append(const QByteArray &bytes);
        QByteArray text() const;
    };

    void readAvailable();
    qsizetype waitFor(bool fromOut, QByteArrayView needle, qsizetype from, int timeout);

    QProcess m_process;
    QString m_program;
    QStringList m_arguments;
    QStringList m_wrapper;
    Printed m_out;
    Printed m_err;
    bool m_outToFile = false;
    bool m_errToFile = false;
};
