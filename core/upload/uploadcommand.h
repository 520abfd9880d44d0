#pragma once

#include "core/activitykind.h"

#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <deque>

// The on-upload command: a program run after each rewrite of the import file,
// with the import file's path and the archive copy's path (empty when there is
// none) behind its own arguments. No shell is involved. It runs beside the
// server, one at a time (the next waits its turn), with its output thrown
// away. One still running after the timeout is sent SIGTERM, and SIGKILL a
// few seconds later, with everything it started.
class UploadCommand : public QObject
{
    Q_OBJECT
public:
    explicit UploadCommand(QObject *parent = nullptr);
    ~UploadCommand() override;

    // An empty command runs nothing; a change applies from the next run on.
    void setCommand(const QStringList &command, int timeoutSeconds);
    // Runs the command for the upload of that name, or queues it behind the
    // one running; ran(uploadName) follows once it has ended or could not start.
    void run(const QString &importPath, const QString &archivePath, const QString &uploadName);

signals:
    void activity(const QByteArray &text, ActivityKind kind);
    void ran(const QString &uploadName);

private:
    struct Run
    {
        QStringList arguments; // program first
        QString uploadName;
    };

    void startNext();
    void ended();
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void onTimeout();

    QStringList m_command;
    int m_timeoutSeconds = 60;
    std::deque<Run> m_waiting;
    QProcess *m_running = nullptr;
    QString m_runningUpload;
    QTimer m_timeout;
    QTimer m_killTimer;
    bool m_terminated = false;
};
