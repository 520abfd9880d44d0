/*
 * Offers as much of the buffer as the descriptor takes now, looping over partial writes.
 * MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE.
 */
#include "core/nonblockingwrite.h"

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

qint64 writeNonBlocking(int descriptor, const char *data, qint64 size, bool isSocket)
{
    qint64 done = 0;
    while (done < size) {
        const auto rest = size_t(size - done);
        const ssize_t n = isSocket ? ::send(descriptor, data + done, rest, MSG_NOSIGNAL)
                                   : ::write(descriptor, data + done, rest);
        if (n > 0)
            done += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        else
            return -1;
    }
    return done;
}
