/*
 * Runs the ip tool as a child process, with each argument taken as Latin-1, and reports any
 * failure as text that begins with the command line it ran.
 */
#include "tests/support/networkcommand.h"

#include <QProcess>
#include <QStringList>

QByteArray runIp(const QList<QByteArray> &arguments, QByteArray *output)
{
    constexpr int Timeout = 10000; // ms
    QStringList list;
    for (const QByteArray &argument : arguments)
        list.append(QString::fromLatin1(argument));
    QProcess process;
    process.start(QStringLiteral("ip"), list);
    const QByteArray command = "ip " + arguments.join(' ');
    // A run that is still going after ten seconds is reported with QProcess's error text; one that
    // died of a signal or exited non-zero is reported with its trimmed standard error.
    if (!process.waitForFinished(Timeout))
        return command + ": " + process.errorString().toLocal8Bit();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return command + ": " + process.readAllStandardError().trimmed();
    if (output)
        *output = process.readAllStandardOutput();
    return {};
}
