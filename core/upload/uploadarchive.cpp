#include "core/upload/uploadarchive.h"

#include "core/datedfiles.h"
#include "core/platform/filesync.h"
#include "core/upload/importconversion.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

const QString Extension = QStringLiteral(".txt");

// The copies, with the date in the first group; "-N" is how copies of one
// second were told apart before, and is still recognised.
const QRegularExpression &copyName()
{
    static const QRegularExpression name(
        QStringLiteral("^quordel-(\\d{8})-\\d{6}(-\\d+|_[\\d_]+)?\\.txt$"));
    return name;
}

// _02 ... _99 for the 2nd to 99th copy of a second; beyond, each further
// digit is announced by a run of nines, so that the names still sort.
QString sequenceSuffix(int n)
{
    QString suffix;
    int width = 2;
    for (qint64 limit = 100; n >= limit; limit *= 10, ++width)
        suffix += QLatin1Char('_') + QString(width, QLatin1Char('9'));
    return suffix + QStringLiteral("_%1").arg(n, width, 10, QLatin1Char('0'));
}

} // namespace

UploadArchive::UploadArchive(const ProgramFiles &files)
    : m_dir(files.archiveDir())
{
}

QString UploadArchive::newName(
    const QDateTime &now, const std::function<bool(const QString &)> &taken) const
{
    const QString stem
        = QStringLiteral("quordel-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = stem;
    for (int n = 2; has(name) || taken(name); ++n)
        name = stem + sequenceSuffix(n);
    return name;
}

QString UploadArchive::path(const QString &name) const
{
    return m_dir + QLatin1Char('/') + name + Extension;
}

bool UploadArchive::has(const QString &name) const
{
    return QFileInfo::exists(path(name));
}

bool UploadArchive::write(const QString &receivedPath, const QString &name, Failure *failure) const
{
    QString error;
    if (!FileSync::makeDirectory(m_dir, &error)) {
        *failure = { HandlerError::ArchiveNotWritten,
            "cannot make the archive directory " + QFile::encodeName(m_dir) + ": "
                + error.toLocal8Bit() };
        return false;
    }
    return ImportConversion::archive(receivedPath, path(name), failure);
}

QByteArray UploadArchive::shownName(const QString &name)
{
    return QByteArray(ProgramFiles::ArchiveName) + '/' + QFile::encodeName(name)
        + Extension.toLatin1();
}

int UploadArchive::prune(const QDate &today) const
{
    return DatedFiles::removeOlderThan(
        m_dir, copyName(), QStringLiteral("yyyyMMdd"), today.addDays(-m_days), KeptAlways);
}

QDate UploadArchive::newestDate() const
{
    return DatedFiles::newestDate(m_dir, copyName(), QStringLiteral("yyyyMMdd"));
}
