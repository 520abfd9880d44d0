/*
 * Tunes a connected socket so that a vanished peer is noticed within about deadPeerSeconds.
 * Nagle's delay is switched off, and keep-alive starts probing after half that time.
 */
#include "core/tcpoptions.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace TcpOptions {

namespace {

constexpr int KeepAliveProbes = 3;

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
    set(fd, IPPROTO_TCP, TCP_KEEPIDLE, qMax(1, deadPeerSeconds / 2));
    set(fd, IPPROTO_TCP, TCP_KEEPINTVL, qMax(1, deadPeerSeconds / (2 * KeepAliveProbes)));
    set(fd, IPPROTO_TCP, TCP_KEEPCNT, KeepAliveProbes);
    set(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, deadPeerSeconds * 1000);
}

} // namespace TcpOptions
