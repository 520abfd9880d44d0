#pragma once

#include "core/failure.h"
#include "core/programfiles.h"

#include <QFile>

// app_quordel.txt in the program directory: every chunk stored during an
// upload, each exactly as received and followed by CR LF. A new upload puts a
// new, empty file in its place, while the old one lives on under a second
// name until it is finished; it is kept after the conversion, until the next
// upload.
//
// Each chunk is handed to the operating system as it is stored, so a server
// that is killed keeps every chunk it had handled; closing the file waits
// until it is on the disk. A chunk whose write fails part-way is cut back out,
// so the file only ever holds whole chunks. A failure is reported once; the
// chunks that could not be stored after it are counted.
//
// An upload is marked incomplete by a file beside it (app_quordel.incomplete)
// from its start until it is acknowledged, and for good when it lost chunks,
// so that no later "endfile:", from any client and after any restart,
// converts an upload that was not acknowledged.
class ReceivedDataFile
{
public:
    explicit ReceivedDataFile(const ProgramFiles &files);
    // Another file and mark of the same kind (a session's own).
    ReceivedDataFile(const QString &path, const QString &markPath);

    // Puts a new, empty file in place. On failure the upload goes on, and its
    // chunks are counted as not stored.
    bool open(Failure *failure);
    bool store(QByteArrayView chunk, Failure *failure);
    // Closes the file once its data, its name and the mark are on the disk,
    // and checks that the file of that name still holds every chunk stored;
    // false when not, which makes the upload incomplete.
    bool close(Failure *failure);
    // The program ends: the file is closed without waiting for the disk.
    void abandon();

    // Whether the data there is not a whole upload: this process lost chunks
    // of it, or the mark says an earlier one did.
    bool incomplete() const;
    // Whether this process lost chunks of the current or last upload.
    bool failed() const { return m_failed; }
    QString path() const { return m_path; }
    // Chunks of the current or last upload that could not be stored.
    qint64 lostChunks() const { return m_lost; }

    // The upload is recorded as acknowledged: the mark goes.
    void acknowledged();
    // Marks the data as not a whole, acknowledged upload: nothing converts
    // it; synced, so that it outlives a power cut.
    void markIncomplete();

private:
    void placeMark();

    const QString m_path;
    QFile m_file;
    const QString m_markPath;
    bool m_marked; // the mark is there, as far as this process knows
    bool m_failed = false;
    bool m_namesUnsynced = false; // the file's name or the mark not yet on the disk
    qint64 m_lost = 0;
    qint64 m_storedBytes = 0; // what the file must hold: every chunk stored, with its CR LF
};
