/*
 * Asks a POSIX system what it still holds of a TCP socket's written bytes, and how large its
 * segments are. On Linux, SIOCOUTQ gives the bytes not yet acknowledged and SIOCOUTQNSD those not
 * yet sent; elsewhere the queue reads as empty and every write counts as ready. The segment size
 * comes from TCP_MAXSEG on any system.
 */
#include "common/platform/sendqueue.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#ifdef __linux__
#include <linux/sockios.h>
#endif

// Only Linux tells what waits in a socket's send queue; elsewhere the queue
// reads as empty, as the header allows.
#if defined(SIOCOUTQ) && defined(SIOCOUTQNSD)
#define QUORDEL_HAS_SEND_QUEUE 1
#endif

SendQueue SendQueue::of([[maybe_unused]] qintptr socketDescriptor)
{
    SendQueue queue;
#ifdef QUORDEL_HAS_SEND_QUEUE
    const int fd = int(socketDescriptor);
    int bytes = 0;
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
#ifdef QUORDEL_HAS_SEND_QUEUE
    const int fd = int(socketDescriptor);
    int bytes = 0;
    // A failed ioctl or an empty queue means ready, so the unsent count is not read at all.
    if (::ioctl(fd, SIOCOUTQ, &bytes) != 0 || bytes == 0)
        return true;
    if (bytes > inFlight)
        return false;
    // Reached only with 1 to inFlight bytes unacknowledged; a failed second ioctl also counts as
    // ready.
    return ::ioctl(fd, SIOCOUTQNSD, &bytes) != 0 || bytes == 0;
#else
    return true;
#endif
}

qint64 SendQueue::segmentSize(qintptr socketDescriptor)
{
    int bytes = 0;
    socklen_t size = sizeof bytes;
    if (::getsockopt(int(socketDescriptor), IPPROTO_TCP, TCP_MAXSEG, &bytes, &size) == 0
        && bytes > 0)
        return bytes;
    return 0;
}
