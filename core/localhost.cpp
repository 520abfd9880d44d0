#include "core/localhost.h"

#include <QHostInfo>
#include <QNetworkInterface>

namespace LocalHost {

QByteArray ipv4Address()
{
    QByteArray loopback;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        if (!(interface.flags() & QNetworkInterface::IsUp))
            continue;
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            const QHostAddress address = entry.ip();
            if (address.protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            if (!address.isLoopback())
                return address.toString().toLatin1();
            if (loopback.isEmpty())
                loopback = address.toString().toLatin1();
        }
    }
    return loopback;
}

QByteArray hostName()
{
    return QHostInfo::localHostName().toLocal8Bit();
}

} // namespace LocalHost
