#include "app/programdirectory.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <filesystem>

namespace ProgramDirectory {

namespace {

// The running executable, whatever name or link started it.
QString executableDir()
{
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).path();
}

bool runsInstalled()
{
    const QString binDir = QFileInfo(installedBinDir()).canonicalFilePath();
    return !binDir.isEmpty() && binDir == executableDir();
}

} // namespace

QString installedBinDir()
{
    return QStringLiteral(QUORDEL_INSTALL_BINDIR);
}

QString defaultPath()
{
    if (!runsInstalled())
        return executableDir();
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/quordel");
}

// std::filesystem rather than QDir::mkpath, which does not say why it failed.
// A directory that exists is left alone; anything else holding the name, or
// any of its parents' names, is an error ("Not a directory").
Preparation prepare(const QString &path, QString *reason)
{
    const std::filesystem::path native(QFile::encodeName(path).toStdString());
    std::error_code error;
    const bool created = std::filesystem::create_directories(native, error);
    if (error) {
        *reason = QString::fromLocal8Bit(error.message().c_str());
        return Preparation::Failed;
    }
    return created ? Preparation::Created : Preparation::Existed;
}

} // namespace ProgramDirectory
