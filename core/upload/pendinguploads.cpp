/*
 * Keeps each pending upload as a hard link in the pending directory, whose extension names its
 * stage, so the state lives only in the file names. One table maps stages to extensions, used both
 * to build names and to read them back. acknowledge links the received data in, advance renames
 * the link to a later stage's extension, and remove deletes it; each syncs the directory after its
 * change. has and list read the directory back, list in name order.
 */
#include "core/upload/pendinguploads.h"

#include "core/platform/filesync.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <iterator>

namespace {

struct StageName
{
    PendingUploads::Stage stage;
    const char *extension;
};

constexpr StageName StageNames[] = {
    { PendingUploads::Stage::Acknowledged, ".acked" },
    { PendingUploads::Stage::Imported, ".imported" },
    { PendingUploads::Stage::CommandRan, ".done" },
};

// A stage missing from the table would get an empty extension; the table holds all three stages of
// the enum.
QString extension(PendingUploads::Stage stage)
{
    for (const StageName &known : StageNames) {
        if (known.stage == stage)
            return QLatin1String(known.extension);
    }
    return {};
}

QString fileName(const PendingUploads::Upload &upload)
{
    return upload.name + extension(upload.stage);
}

} // namespace

PendingUploads::PendingUploads(const ProgramFiles &files)
    : m_dir(files.pendingDir())
{
}

QString PendingUploads::dataPath(const Upload &upload) const
{
    return m_dir + QLatin1Char('/') + fileName(upload);
}

QByteArray PendingUploads::shownName(const Upload &upload)
{
    return QByteArray(ProgramFiles::PendingName) + '/' + QFile::encodeName(fileName(upload));
}

bool PendingUploads::acknowledge(const QString &receivedPath, const QString &name, Failure *failure)
{
    const Upload upload { name, Stage::Acknowledged, true };
    QString error;
    if (FileSync::makeDirectory(m_dir, &error)
        && FileSync::link(receivedPath, dataPath(upload), &error)) {
        // When the directory cannot be synced the new link is removed again, so the failure leaves
        // no record behind.
        if (FileSync::syncDirectory(m_dir))
            return true;
        error = QStringLiteral("cannot sync the directory");
        QFile::remove(dataPath(upload));
    }
    *failure = { HandlerError::UploadNotRecorded,
        "cannot record the upload as acknowledged in " + QFile::encodeName(m_dir) + ": "
            + error.toLocal8Bit() };
    return false;
}

bool PendingUploads::advance(Upload &upload, Stage stage)
{
    const Upload moved { upload.name, stage, true };
    if (!QFile::rename(dataPath(upload), dataPath(moved)))
        return false;
    // The caller's upload follows the new name only once the rename succeeded; a failed sync still
    // returns false, though the upload already carries the new stage.
    upload = moved;
    return FileSync::syncDirectory(m_dir);
}

bool PendingUploads::remove(Upload &upload)
{
    // Cleared before the removal, so the upload counts as forgotten even when the file could not
    // be removed.
    upload.recorded = false;
    return QFile::remove(dataPath(upload)) && FileSync::syncDirectory(m_dir);
}

bool PendingUploads::has(const QString &name) const
{
    return std::any_of(std::begin(StageNames), std::end(StageNames), [&](const StageName &stage) {
        return QFileInfo::exists(dataPath({ name, stage.stage, true }));
    });
}

QList<PendingUploads::Upload> PendingUploads::list() const
{
    QList<Upload> uploads;
    const QDir directory(m_dir);
    // The names sort in the order the uploads were acknowledged.
    for (const QString &file : directory.entryList(QDir::Files, QDir::Name)) {
        // Files without a known extension are skipped; the first matching extension wins, and the
        // name is what remains once it is cut off: NAME.imported gives NAME at Imported.
        for (const StageName &known : StageNames) {
            if (file.endsWith(QLatin1String(known.extension))) {
                uploads.append(
                    { file.chopped(qsizetype(qstrlen(known.extension))), known.stage, true });
                break;
            }
        }
    }
    return uploads;
}
