#include "app/programdirectory.h"

#include <QFile>

#include <filesystem>

namespace ProgramDirectory {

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
