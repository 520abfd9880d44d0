/*
 * POSIX calls on a client socket's descriptor: switching it to non-blocking, reading once, asking
 * for the peer's address and closing.
 */
#include "core/platform/socketio.h"

#include <cerrno>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace SocketIo {

void setNonBlocking(qintptr socket)
{
    const int fd = int(socket);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

qint64 receive(qintptr socket, char *data, qint64 size)
{
    ssize_t n;
    do
        n = ::recv(int(socket), data, size_t(size), 0);
    while (n < 0 && errno == EINTR);
    // recv returns 0 on the peer's orderly shutdown, which equals PeerFinished, and EINTR was
    // already retried above.
    if (n >= 0)
        return n;
    return errno == EAGAIN || errno == EWOULDBLOCK ? NothingYet : Broken;
}

QHostAddress peerAddress(qintptr socket)
{
    sockaddr_storage address {};
    socklen_t size = sizeof address;
    if (::getpeername(int(socket), reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return {};
    return QHostAddress(reinterpret_cast<const sockaddr *>(&address));
}

void close(qintptr socket)
{
    ::close(int(socket));
}

} // namespace SocketIo
