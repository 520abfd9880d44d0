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
