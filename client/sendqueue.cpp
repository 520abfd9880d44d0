#include "client/sendqueue.h"

#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

SendQueue SendQueue::of([[maybe_unused]] qintptr socketDescriptor)
{
    SendQueue queue;
#ifdef Q_OS_LINUX
    const int fd = int(socketDescriptor);
    int bytes = 0;
    if (::ioctl(fd, SIOCOUTQ, &bytes) == 0)
        queue.unacknowledged = bytes;
    if (::ioctl(fd, SIOCOUTQNSD, &bytes) == 0)
        queue.unsent = bytes;
#endif
    return queue;
}
