#include "core/upload/uploadfinisher.h"

#include "common/timestamp.h"
#include "core/platform/filesync.h"
#include "core/upload/importconversion.h"

#include <QFile>
#include <QFileInfo>

using Stage = PendingUploads::Stage;

namespace {

} // namespace

UploadFinisher::UploadFinisher(HandlerHost &host, const ProgramFiles &files)
    : m_host(host)
    , m_pending(files)
    , m_archive(files)
    , m_receivedPath(files.received())
{
}

void UploadFinisher::setArchiveDays(int days)
{
    m_archive.setDays(days);
}

// A clock behind the newest copy would name new copies before it; one far
// ahead would make every copy old. Neither may pass unseen, and pruning keeps
// the newest copies whatever their date.
void UploadFinisher::pruneArchive()
{
    if (!m_archive.enabled())
        return;
    const QDate today = localNow().date();
    const QDate newest = m_archive.newestDate();
    if (newest.isValid() && newest > today)
        m_host.addActivity("The clock says " + today.toString(u"dd/MM/yyyy").toLatin1()
                + ", before the newest archive copy (" + newest.toString(u"dd/MM/yyyy").toLatin1()
                + "); the newest copies are kept whatever their date",
            ActivityKind::Problem);
    if (const int removed = m_archive.prune(today))
        m_host.addActivity("Archive: removed " + QByteArray::number(removed)
            + " cop(ies) older than the days kept");
}

void UploadFinisher::report(const Failure &failure)
{
    m_host.reportError(failure.number, failure.description);
}

// One entry per upload, after its archive copy's: who sent it and where its
// records went. An upload acknowledged before a stop has no address kept.
void UploadFinisher::summarize(const PendingUploads::Upload &upload, const QByteArray &what)
{
    const QByteArray from = m_from.take(upload.name);
    m_host.addActivity(
        (from.isEmpty() ? QByteArray("Upload acknowledged before a stop") : "Upload from " + from)
        + ": " + what);
}

bool UploadFinisher::acknowledge(
    const QString &receivedPath, const QByteArray &from, Failure *failure)
{
    const QString name = m_archive.newName(
        localNow(), [this](const QString &candidate) { return m_pending.has(candidate); });
    if (!m_pending.acknowledge(receivedPath, name, failure))
        return false;
    m_from.insert(name, from);
    return true;
}

void UploadFinisher::finishAll()
{
    for (const PendingUploads::Upload &upload : m_pending.list())
        finish(upload, false);
}

void UploadFinisher::recover()
{
    pruneArchive();
    if (const int removed = ImportConversion::removeLeftovers(m_importPath))
        m_host.addActivity("Removed " + QByteArray::number(removed)
            + " temporary file(s) of an import file a stop interrupted, beside "
            + QFile::encodeName(m_importPath));
    for (const PendingUploads::Upload &upload : m_pending.list())
        finish(upload, true);
}

// Each step is recorded once done, so that a stop between two steps resumes
// with the next one: an import file already written from this upload is not
// written again over a later one.
void UploadFinisher::finish(PendingUploads::Upload upload, bool recovered)
{
    const bool copied = archive(upload); // the archive holds its records
    if (upload.stage == Stage::Acknowledged && m_fromSessionFiles)
        placeAsReceived(upload);
    if (upload.stage == Stage::Acknowledged && !import(upload, copied) && !copied)
        return; // its records are still only here: tried again later
    if (upload.stage == Stage::Imported && !m_commandQueued.contains(upload.name)) {
        m_commandQueued.insert(upload.name);
        m_host.importWritten(
            m_importPath, copied ? m_archive.path(upload.name) : QString(), upload.name);
    }
    if (recovered)
        m_host.addActivity("An upload acknowledged before a stop was finished now ("
            + UploadArchive::shownName(upload.name) + ")");
    forgetIfKept(upload);
}

// app_quordel.txt holds the upload about to be imported. A failure is
// reported and holds nothing up: the import is made from the record.
void UploadFinisher::placeAsReceived(const PendingUploads::Upload &upload)
{
    QString reason;
    if (FileSync::linkOver(m_pending.dataPath(upload), m_receivedPath, &reason)) {
        FileSync::syncDirectory(QFileInfo(m_receivedPath).absolutePath());
        return;
    }
    report({ HandlerError::ReceivedNotCreated,
        "cannot make " + QFile::encodeName(m_receivedPath) + " the upload "
            + UploadArchive::shownName(upload.name) + ": " + reason.toLocal8Bit()
            + "; it is imported from " + QFile::encodeName(m_pending.dataPath(upload)) });
}

// Whether the archive holds the upload's records. The copy's name was chosen
// at the "OK", so a copy of that name is this upload's, whole: it is written
// under another name and renamed.
bool UploadFinisher::archive(const PendingUploads::Upload &upload)
{
    if (!m_archive.enabled())
        return false;
    if (m_archive.has(upload.name))
        return true;
    Failure failure;
    if (!m_archive.write(m_pending.dataPath(upload), upload.name, &failure)) {
        failure.description += "; the records are kept in "
            + QFile::encodeName(m_pending.dataPath(upload)) + " and the copy is tried again later";
        report(failure);
        return false;
    }
    m_host.addActivity("Archived as " + UploadArchive::shownName(upload.name));
    pruneArchive();
    return true;
}

// Whether the import file was written from the upload. Nothing records an
// import that nothing else follows: the upload is forgotten at once, and a
// stop before that only writes the same import again.
bool UploadFinisher::import(PendingUploads::Upload &upload, bool copied)
{
    Failure failure;
    ImportConversion::Totals totals;
    if (ImportConversion::convert(m_pending.dataPath(upload), m_importPath, &failure, &totals)) {
        summarize(upload,
            QByteArray::number(totals.records) + (totals.records == 1 ? " record, " : " records, ")
                + QByteArray::number(totals.bytes) + " bytes -> "
                + QFile::encodeName(m_importPath));
        supersedeOlder(upload.name);
        if (m_commandWanted)
            m_pending.advance(upload, Stage::Imported);
        else if (m_archive.enabled() && !copied)
            m_pending.advance(upload, Stage::CommandRan); // kept for the copy
        else
            m_pending.remove(upload);
        return true;
    }
    if (!copied) {
        failure.description
            += "; the records are kept in " + QFile::encodeName(m_pending.dataPath(upload));
        report(failure);
        return false;
    }
    summarize(upload,
        QByteArray::number(QFileInfo(m_pending.dataPath(upload)).size())
            + " bytes; no import file: its records are in "
            + UploadArchive::shownName(upload.name));
    failure.description += "; the records are in " + UploadArchive::shownName(upload.name);
    // The copy holds them: this upload is not imported again over a later one.
    m_pending.advance(upload, Stage::CommandRan);
    report(failure);
    return false;
}

// The import file holds a later upload now: an older one whose import failed
// is never imported over it, at no later finishing and no later start. It
// waits for its archive copy only.
void UploadFinisher::supersedeOlder(const QString &name)
{
    for (PendingUploads::Upload older : m_pending.list()) {
        if (older.name < name && older.stage == Stage::Acknowledged)
            m_pending.advance(older, Stage::CommandRan);
    }
}

void UploadFinisher::commandRan(const QString &name)
{
    m_commandQueued.remove(name);
    for (PendingUploads::Upload upload : m_pending.list()) {
        if (upload.name == name && upload.stage == Stage::Imported) {
            m_pending.advance(upload, Stage::CommandRan);
            forgetIfKept(upload);
        }
    }
}

void UploadFinisher::forgetIfKept(PendingUploads::Upload &upload)
{
    if (upload.recorded && upload.stage == Stage::CommandRan
        && (!m_archive.enabled() || m_archive.has(upload.name)))
        m_pending.remove(upload);
}
