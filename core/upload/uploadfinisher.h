#pragma once

#include "core/handlerhost.h"
#include "core/upload/pendinguploads.h"
#include "core/upload/uploadarchive.h"

#include <QHash>
#include <QSet>

// Finishes each acknowledged upload (its archive copy, the import file and
// the on-upload command) from its durable record, in the order of the "OK"s,
// whether it was acknowledged a moment ago or before a stop. Its records leave
// the disk only once they are in the archive (with the archive off, once the
// import file holds them). An archive copy that cannot be written holds
// nothing up: the import file and on-upload go ahead, and only the copy is
// tried again, at each later finishing.
class UploadFinisher
{
public:
    UploadFinisher(HandlerHost &host, const ProgramFiles &files);

    // Days the archive keeps its copies; 0 makes none.
    void setArchiveDays(int days);
    // The import file in force from the next finishing on.
    void setImportPath(const QString &path) { m_importPath = path; }
    // Whether an on-upload command is set, so that an upload waits for
    // commandRan() before it is forgotten.
    void setCommandWanted(bool wanted) { m_commandWanted = wanted; }
    // Whether uploads come from the sessions' own files (several clients
    // served at once): each becomes app_quordel.txt at its turn, before its
    // import, so that the file holds the last upload finished, as with one.
    void setFromSessionFiles(bool fromSessions) { m_fromSessionFiles = fromSessions; }

    // Records the received data as an acknowledged upload; false with the
    // failure when that cannot be made durable, and then no "OK" may go.
    // `from` is the client's address, for the upload's summary entry.
    bool acknowledge(const QString &receivedPath, const QByteArray &from, Failure *failure);
    // Finishes every pending upload, oldest first.
    void finishAll();
    // At start: prunes the archive, then finishes what a stop left, and says so.
    void recover();
    // The on-upload command has run (or could not start) for the upload.
    void commandRan(const QString &name);

private:
    void finish(PendingUploads::Upload upload, bool recovered);
    void placeAsReceived(const PendingUploads::Upload &upload);
    bool archive(const PendingUploads::Upload &upload);
    bool import(PendingUploads::Upload &upload, bool copied);
    void supersedeOlder(const QString &name);
    void forgetIfKept(PendingUploads::Upload &upload);
    void report(const Failure &failure);
    void summarize(const PendingUploads::Upload &upload, const QByteArray &what);
    void pruneArchive();

    HandlerHost &m_host;
    PendingUploads m_pending;
    UploadArchive m_archive;
    QString m_importPath;
    bool m_commandWanted = false;
    bool m_fromSessionFiles = false;
    const QString m_receivedPath;
    QSet<QString> m_commandQueued;     // uploads whose command was asked for in this run
    QHash<QString, QByteArray> m_from; // the client of each upload acknowledged in this run
};
