#include "core/keepalive.h"

#include <QAbstractSocket>
#include <QVariant>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace KeepAlive {

void enable(QAbstractSocket &socket, int idleSeconds, int intervalSeconds, int probes)
{
    socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    const int fd = int(socket.socketDescriptor());
    for (const auto &[option, value] : { std::pair { TCP_KEEPIDLE, idleSeconds },
             std::pair { TCP_KEEPINTVL, intervalSeconds }, std::pair { TCP_KEEPCNT, probes } })
        ::setsockopt(fd, IPPROTO_TCP, option, &value, sizeof value);
}

} // namespace KeepAlive
