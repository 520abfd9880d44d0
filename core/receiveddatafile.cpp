/*
 * Writes each received chunk and a line end to one file, flushing before returning, and counts the
 * chunks that could not be stored after a failure.
 */
#include "core/receiveddatafile.h"

#include "core/textfile.h"

#include <QFileInfo>

ReceivedDataFile::ReceivedDataFile(const QString &path)
    : m_file(path)
{
}

bool ReceivedDataFile::exists() const
{
    return QFileInfo(m_file.fileName()).isFile();
}

bool ReceivedDataFile::open(Failure *failure)
{
    // Closing first lets a new upload reopen the same file, which Truncate then empties.
    close();
    m_lost = 0;
    m_failed = !m_file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (m_failed) {
        *failure = { HandlerError::ReceivedNotCreated,
            "cannot create the received-data file " + QFile::encodeName(path()) + ": "
                + m_file.errorString().toLocal8Bit()
                + "; the records of this upload will not be stored" };
    }
    return !m_failed;
}

bool ReceivedDataFile::store(QByteArrayView chunk, Failure *failure)
{
    // After a failure, or before any open, a chunk is only counted and the call still succeeds.
    if (m_failed || !m_file.isOpen()) {
        ++m_lost;
        return true; // already reported when the file failed
    }
    const bool written = TextFile::writeAll(m_file, chunk)
        && TextFile::writeAll(m_file, TextFile::LineEnd) && TextFile::flushAll(m_file);
    if (written)
        return true;
    // One failed write stops storing for the rest of the upload; only the next open clears it.
    m_failed = true;
    ++m_lost;
    *failure = { HandlerError::ReceivedNotWritten,
        "cannot write to the received-data file " + QFile::encodeName(path()) + ": "
            + m_file.errorString().toLocal8Bit() + "; the rest of this upload will not be stored" };
    return false;
}

void ReceivedDataFile::close()
{
    if (m_file.isOpen())
        m_file.close();
}
