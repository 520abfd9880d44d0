/*
 * Reads a TCP socket's send queue and segment size from the system. On Linux, SIOCOUTQ fills
 * unacknowledged and SIOCOUTQNSD fills unsent. On other systems of() fills neither and
 * readyForWrite() is always true. segmentSize() uses TCP_MAXSEG on Unix.
 */
#include "client/sendqueue.h"

#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif
#ifdef Q_OS_UNIX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

SendQueue SendQueue::of([[maybe_unused]] qintptr socketDescriptor)
{
    SendQueue queue;
#ifdef Q_OS_LINUX
    const int fd = int(socketDescriptor);
    int bytes = 0;
    // A failed ioctl leaves that field unset.
    if (::ioctl(fd, SIOCOUTQ, &bytes) == 0)
        queue.unacknowledged = bytes;
    if (::ioctl(fd, SIOCOUTQNSD, &bytes) == 0)
        queue.unsent = bytes;
#endif
    return queue;
}

bool SendQueue::readyForWrite(
    [[maybe_unused]] qintptr socketDescriptor, [[maybe_unused]] qint64 inFlight)
{
#ifdef Q_OS_LINUX
    const int fd = int(socketDescriptor);
    int bytes = 0;
    // Ready when the queue is empty or unreadable. More than inFlight bytes queued is not ready.
    // Otherwise it is ready only when nothing is left unsent, or when that count cannot be read.
    if (::ioctl(fd, SIOCOUTQ, &bytes) != 0 || bytes == 0)
        return true;
    if (bytes > inFlight)
        return false;
    return ::ioctl(fd, SIOCOUTQNSD, &bytes) != 0 || bytes == 0;
#else
    return true;
#endif
}

qint64 SendQueue::segmentSize([[maybe_unused]] qintptr socketDescriptor)
{
#ifdef Q_OS_UNIX
    int bytes = 0;
    socklen_t size = sizeof bytes;
    // A failed or non-positive answer returns 0, which writeLimit() treats as unknown.
    if (::getsockopt(int(socketDescriptor), IPPROTO_TCP, TCP_MAXSEG, &bytes, &size) == 0
        && bytes > 0)
        return bytes;
#endif
    return 0;
}
