/*
 * Builds the paths of the program's files by joining its directory with each name.
 */
#include "core/programfiles.h"

#include <QDir>

ProgramFiles::ProgramFiles(const QString &dir)
    : m_dir(dir)
{
}

QString ProgramFiles::file(const char *name) const
{
    return m_dir + QDir::separator() + QString::fromLatin1(name);
}

QString ProgramFiles::sessionReceived(int session) const
{
    // The session number goes into the name: session 3 gives app_quordel-3.txt in the directory.
    return file(QStringLiteral("app_quordel-%1.txt").arg(session).toLatin1().constData());
}

QString ProgramFiles::sessionIncompleteMark(int session) const
{
    return file(QStringLiteral("app_quordel-%1.incomplete").arg(session).toLatin1().constData());
}
