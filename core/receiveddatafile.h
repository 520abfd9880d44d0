#pragma once

#include "core/failure.h"

#include <QFile>

// app_quordel.txt in the program directory: every chunk stored during an
// upload, each exactly as received and followed by CR LF. It is emptied when an
// upload starts and kept after the conversion, until the next upload.
//
// Each chunk is handed to the operating system before the next one is taken,
// so a server that is killed loses nothing it had received. A failure is
// reported once; the chunks that could not be stored after it are counted.
class ReceivedDataFile
{
public:
    static constexpr char FileName[] = "app_quordel.txt";

    explicit ReceivedDataFile(const QString &path);

    // Creates or empties the file. On failure the upload goes on, and its
    // chunks are counted as not stored.
    bool open(Failure *failure);
    bool store(QByteArrayView chunk, Failure *failure);
    void close();

    bool exists() const;
    // Whether the current or last upload failed to store anything.
    bool failed() const { return m_failed; }
    QString path() const { return m_file.fileName(); }
    // Chunks of the current or last upload that could not be stored.
    qint64 lostChunks() const { return m_lost; }

private:
    QFile m_file;
    bool m_failed = false;
    qint64 m_lost = 0;
};
