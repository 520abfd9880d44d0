#pragma once

#include "core/failure.h"
#include "core/programfiles.h"

#include <QList>
#include <QString>

// pending/ in the program directory: every upload answered "OK" whose
// finishing is not over, as a second name (a hard link) of the received-data
// file it was stored in, so that a new upload cannot take its records. The
// name is the one its archive copy gets; the extension says how far it got:
//
//   NAME.acked     acknowledged: import file, archive copy and on-upload to come
//   NAME.imported  the import file was written from it; on-upload to run
//   NAME.done      on-upload has run (or none is set); only the archive copy
//                  may still be missing
//
// Every change is one link, rename or removal, with the directory synced
// after it, so that a stop at any moment resumes at the next start where it
// was: no step that was recorded is done twice, and none is skipped.
class PendingUploads
{
public:
    enum class Stage { Acknowledged, Imported, CommandRan };
    struct Upload
    {
        QString name;
        Stage stage;
        bool recorded = true; // false once forgotten
    };

    explicit PendingUploads(const ProgramFiles &files);

    // Records the received data as acknowledged under the name, synced;
    // false with the failure when it cannot be.
    bool acknowledge(const QString &receivedPath, const QString &name, Failure *failure);
    // Moves the upload on to the stage, synced; false when the record could
    // not be changed, and then the step is done again after a restart.
    bool advance(Upload &upload, Stage stage);
    // Forgets the upload once its records are kept elsewhere, synced.
    bool remove(Upload &upload);

    // Whether any upload has the name, at any stage.
    bool has(const QString &name) const;
    // The pending uploads, oldest first.
    QList<Upload> list() const;
    // The received data of the upload.
    QString dataPath(const Upload &upload) const;
    static QByteArray shownName(const Upload &upload);

private:
    const QString m_dir;
};
