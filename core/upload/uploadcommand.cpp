#include "core/upload/uploadcommand.h"

#include "core/platform/processgroup.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <utility>

namespace {

// How long a command that was asked to end may take before it is killed.
constexpr int KillAfterMilliseconds = 5000;

// The command's entries say whose they are.
QByteArray entry(const QByteArray &text)
{
    return "on-upload: " + text;
}

// Why the program cannot be run, as execvp() would find it; empty when it can.
QByteArray notRunnable(const QString &program)
{
    const QString found
        = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    if (found.isEmpty() || !QFileInfo::exists(found))
        return "no such program";
    const QFileInfo info(found);
    if (info.isDir() || !info.isExecutable())
        return "not an executable file";
    return {};
}

} // namespace

UploadCommand::UploadCommand(QObject *parent)
    : QObject(parent)
{
    m_timeout.setSingleShot(true);
    m_killTimer.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, &UploadCommand::onTimeout);
    connect(&m_killTimer, &QTimer::timeout, this, [this] {
        if (m_running)
            ProcessGroup::kill(m_running->processId());
    });
}

UploadCommand::~UploadCommand()
{
    // The program ends: a command still running is asked to end with it, and
    // QProcess kills what is left when it goes.
    if (m_running) {
        m_running->disconnect(this);
        ProcessGroup::terminate(m_running->processId());
    }
}

void UploadCommand::setCommand(const QStringList &command, int timeoutSeconds)
{
    m_command = command;
    m_timeoutSeconds = timeoutSeconds;
}

void UploadCommand::run(
    const QString &importPath, const QString &archivePath, const QString &uploadName)
{
    if (m_command.isEmpty()) {
        emit ran(uploadName);
        return;
    }
    m_waiting.push_back({ m_command + QStringList { importPath, archivePath }, uploadName });
    if (!m_running)
        startNext();
}

void UploadCommand::startNext()
{
    if (m_waiting.empty())
        return;
    Run next = std::move(m_waiting.front());
    m_waiting.pop_front();
    m_runningUpload = next.uploadName;
    QStringList &arguments = next.arguments;
    const QString program = arguments.takeFirst();
    // A program that cannot start is not handed to QProcess, which leaves a
    // pipe open each time it fails to start one: the server would run out of
    // descriptors.
    if (const QByteArray why = notRunnable(program); !why.isEmpty()) {
        emit activity(
            entry("cannot run " + QFile::encodeName(program) + ": " + why), ActivityKind::Problem);
        emit ran(std::exchange(m_runningUpload, {}));
        startNext();
        return;
    }

    m_running = new QProcess(this);
    m_running->setProgram(program);
    m_running->setArguments(arguments);
    m_running->setStandardInputFile(QProcess::nullDevice());
    m_running->setStandardOutputFile(QProcess::nullDevice());
    m_running->setStandardErrorFile(QProcess::nullDevice());
    ProcessGroup::leadNewGroup(*m_running);
    m_terminated = false;
    connect(m_running, &QProcess::finished, this, &UploadCommand::onFinished);
    connect(m_running, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        emit activity(entry("cannot run " + QFile::encodeName(m_running->program()) + ": "
                          + m_running->errorString().toLocal8Bit()),
            ActivityKind::Problem);
        ended();
    });
    m_running->start();
    m_timeout.start(m_timeoutSeconds * 1000);
}

void UploadCommand::onFinished(int exitCode, QProcess::ExitStatus status)
{
    m_timeout.stop();
    m_killTimer.stop();
    const QByteArray program = QFile::encodeName(m_running->program());
    // How the shop's program fared is its own report, not the server's.
    if (m_terminated)
        emit activity(
            entry(program + " was ended after " + QByteArray::number(m_timeoutSeconds) + " s"),
            ActivityKind::Status);
    else if (status == QProcess::CrashExit)
        emit activity(entry(program + " crashed"), ActivityKind::Status);
    else
        emit activity(entry(program + " exited with status " + QByteArray::number(exitCode)),
            ActivityKind::Status);
    ended();
}

void UploadCommand::ended()
{
    m_timeout.stop();
    m_killTimer.stop();
    m_running->disconnect(this);
    m_running->deleteLater();
    m_running = nullptr;
    emit ran(std::exchange(m_runningUpload, {}));
    startNext();
}

void UploadCommand::onTimeout()
{
    if (!m_running)
        return;
    m_terminated = true;
    ProcessGroup::terminate(m_running->processId());
    m_killTimer.start(KillAfterMilliseconds);
}
