/*
 * Builds the paths of the archive copies under the program directory. newPath() first makes the
 * directory, then names the copy by the second and adds a counter when that name is taken. prune()
 * hands removal to DatedFiles, with a cutoff date the kept days before now.
 */
#include "core/uploadarchive.h"

#include "core/datedfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <filesystem>

UploadArchive::UploadArchive(const QString &programDir)
    : m_dir(programDir + QLatin1Char('/') + QLatin1String(DirName))
{
}

QString UploadArchive::newPath(const QDateTime &now, QString *error) const
{
    std::error_code code;
    std::filesystem::create_directories(QFile::encodeName(m_dir).toStdString(), code);
    if (code) {
        *error = QString::fromLocal8Bit(code.message().c_str());
        return {};
    }
    const QString stem
        = m_dir + QStringLiteral("/quordel-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString path = stem + QStringLiteral(".txt");
    // For example, with the plain name and "-2" both taken, the loop settles on "-3".
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = stem + QStringLiteral("-%1.txt").arg(n);
    return path;
}

QString UploadArchive::shownName(const QString &path)
{
    return QLatin1String(DirName) + QLatin1Char('/') + QFileInfo(path).fileName();
}

void UploadArchive::prune(const QDateTime &now) const
{
    // The first captured group is the eight-digit date, read with the "yyyyMMdd" format given
    // below.
    static const QRegularExpression name(QStringLiteral("^quordel-(\\d{8})-\\d{6}(-\\d+)?\\.txt$"));
    DatedFiles::removeOlderThan(
        m_dir, name, QStringLiteral("yyyyMMdd"), now.date().addDays(-m_days));
}
