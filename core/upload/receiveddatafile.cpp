#include "core/upload/receiveddatafile.h"

#include "common/textfile.h"
#include "core/platform/filesync.h"

#include <QFileInfo>

namespace {

QByteArray fileError(const char *what, const QString &path, const QString &reason)
{
    return QByteArray(what) + ' ' + QFile::encodeName(path) + ": " + reason.toLocal8Bit();
}

} // namespace

ReceivedDataFile::ReceivedDataFile(const ProgramFiles &files)
    : ReceivedDataFile(files.received(), files.incompleteMark())
{
}

ReceivedDataFile::ReceivedDataFile(const QString &path, const QString &markPath)
    : m_path(path)
    , m_markPath(markPath)
    , m_marked(QFileInfo::exists(m_markPath))
{
}

bool ReceivedDataFile::incomplete() const
{
    return m_failed || m_marked;
}

bool ReceivedDataFile::open(Failure *failure)
{
    abandon();
    m_lost = 0;
    m_storedBytes = 0;
    // Until the upload is acknowledged its data is not a whole upload: a stop
    // meanwhile must not let a later "endfile:" convert it.
    placeMark();
    // A new file takes the name, so that the last upload's records stay whole
    // under its other name in pending/ or, after a power cut that loses the
    // new names, under this one, where the mark may be lost too. Unbuffered:
    // each chunk goes to the system in one write, and a failed one can be cut
    // back without Qt holding part of it. Appended: whatever cuts the file
    // short behind the server's back cannot leave a hole that later chunks
    // hide.
    QString reason;
    m_failed = !FileSync::openReplacing(m_file, m_path, &reason);
    m_namesUnsynced = true;
    if (m_failed) {
        *failure = { HandlerError::ReceivedNotCreated,
            fileError("cannot create the received-data file", m_path, reason)
                + "; the records of this upload will not be stored" };
        markIncomplete();
        return false;
    }
    return true;
}

void ReceivedDataFile::acknowledged()
{
    if (m_marked && !m_failed) {
        QFile::remove(m_markPath);
        m_marked = false;
    }
}

bool ReceivedDataFile::store(QByteArrayView chunk, Failure *failure)
{
    if (m_failed || !m_file.isOpen()) {
        ++m_lost;
        return true; // already reported when the file failed
    }
    if (TextFile::writeAll(m_file, chunk) && TextFile::writeAll(m_file, TextFile::LineEnd)) {
        m_storedBytes += chunk.size() + TextFile::LineEnd.size();
        return true;
    }
    *failure = { HandlerError::ReceivedNotWritten,
        fileError("cannot write to the received-data file", m_path, m_file.errorString())
            + "; the rest of this upload will not be stored" };
    // The part of the chunk that was written goes again, so that no later
    // conversion sees a fragment of a record.
    m_file.resize(m_storedBytes);
    m_failed = true;
    ++m_lost;
    markIncomplete();
    return false;
}

bool ReceivedDataFile::close(Failure *failure)
{
    if (!m_file.isOpen())
        return true;
    // The new name (and the mark) on the disk with the data, before anything
    // relies on them: the record in pending/ and a later lone "endfile:".
    bool whole = FileSync::syncData(m_file)
        && (!m_namesUnsynced || FileSync::syncDirectory(QFileInfo(m_path).absolutePath()));
    if (!whole) {
        *failure = { HandlerError::ReceivedNotWritten,
            fileError(
                "cannot write the received-data file to the disk", m_path, m_file.errorString()) };
    } else if (!FileSync::holds(m_file, m_path, m_storedBytes)) {
        whole = false;
        *failure = { HandlerError::ReceivedNotWritten,
            "the received-data file " + QFile::encodeName(m_path)
                + " was deleted, replaced or cut short during the upload" };
    }
    if (!whole) {
        m_failed = true;
        markIncomplete();
    }
    m_namesUnsynced = !whole;
    m_file.close();
    return whole;
}

void ReceivedDataFile::abandon()
{
    if (m_file.isOpen())
        m_file.close();
}

// Synced with the new file, at the acknowledgement: until then, a power cut
// that loses the mark loses the new file's name as well.
void ReceivedDataFile::placeMark()
{
    if (m_marked)
        return;
    QFile mark(m_markPath);
    mark.open(QIODevice::WriteOnly);
    m_marked = true;
}

void ReceivedDataFile::markIncomplete()
{
    // The mark is a name and holds nothing: it outlives a power cut once its
    // directory is on the disk. A mark that cannot be made (the directory is
    // unusable) still leaves this process's own record of the failure.
    QFile mark(m_markPath);
    if (mark.open(QIODevice::WriteOnly))
        FileSync::syncDirectory(QFileInfo(m_markPath).absolutePath());
    m_marked = true;
}
