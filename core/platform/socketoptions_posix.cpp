#include "core/platform/socketoptions.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace SocketOptions {

namespace {

constexpr int KeepAliveProbes = 3;
constexpr int MillisecondsPerSecond = 1000;

void set(int fd, int level, int option, int value)
{
    ::setsockopt(fd, level, option, &value, sizeof value);
}

} // namespace

void configure(qintptr descriptor, int deadPeerSeconds)
{
    const int fd = int(descriptor);
    set(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    set(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    // The keep-alive timing per socket is not POSIX; where it is missing,
    // the system's own (hours, usually) applies.
#ifdef TCP_KEEPIDLE
    set(fd, IPPROTO_TCP, TCP_KEEPIDLE, qMax(1, deadPeerSeconds / 2));
#endif
#ifdef TCP_KEEPINTVL
    set(fd, IPPROTO_TCP, TCP_KEEPINTVL, qMax(1, deadPeerSeconds / (2 * KeepAliveProbes)));
#endif
#ifdef TCP_KEEPCNT
    set(fd, IPPROTO_TCP, TCP_KEEPCNT, KeepAliveProbes);
#endif
    // Linux only: elsewhere unacknowledged data is given up only once the
    // system's retransmissions run out, or at the idle timeout when one is set.
#ifdef TCP_USER_TIMEOUT
    set(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, deadPeerSeconds * MillisecondsPerSecond);
#endif
}

} // namespace SocketOptions
