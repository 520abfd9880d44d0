#include "core/platform/nonblockingwrite.h"

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// A peer that is gone must be an error, not SIGPIPE. Where send() cannot be
// told so (no MSG_NOSIGNAL), SIGPIPE is ignored for the whole program
// (UnixSignals) and the write fails with EPIPE all the same.
#ifdef MSG_NOSIGNAL
constexpr int SendFlags = MSG_NOSIGNAL;
#else
constexpr int SendFlags = 0;
#endif

} // namespace

qint64 writeNonBlocking(int descriptor, const char *data, qint64 size, bool isSocket)
{
    qint64 done = 0;
    while (done < size) {
        const auto rest = size_t(size - done);
        const ssize_t n = isSocket ? ::send(descriptor, data + done, rest, SendFlags)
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
