/*
 * Reads JOURNAL_STREAM and the descriptor's file status for the journal test, and its file status
 * flags for non-blocking mode.
 */
#include "app/platform/standardstreams.h"

#include <QByteArray>

#include <fcntl.h>
#include <sys/stat.h>

namespace StandardStreams {

// systemd hands a service the journal's stream as "DEVICE:INODE".
bool isJournal(int descriptor)
{
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const qsizetype colon = stream.indexOf(':');
    struct stat status;
    // Without a colon the variable cannot name a stream.
    if (colon < 0 || ::fstat(descriptor, &status) != 0)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = stream.left(colon).toULongLong(&deviceOk);
    const qulonglong inode = stream.mid(colon + 1).toULongLong(&inodeOk);
    // Both numbers must parse and match the descriptor's own device and inode, so a redirected
    // stream is not taken for the journal.
    return deviceOk && inodeOk && device == status.st_dev && inode == status.st_ino;
}

int setNonBlocking(int descriptor)
{
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0)
        ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
    return flags;
}

void restore(int descriptor, int savedFlags)
{
    if (savedFlags >= 0)
        ::fcntl(descriptor, F_SETFL, savedFlags);
}

} // namespace StandardStreams
