/*
 * Collects the addresses of the network interfaces that are up and gives them as Latin-1 text for
 * the transfer window. ipv4Address picks one address, and addresses lists the ones a client can
 * reach. hostName gives the system's name in the local encoding.
 */
#include "core/net/localhost.h"

#include <QHostInfo>
#include <QNetworkInterface>

namespace {

// The addresses of the interfaces that are up, in the system's order.
QList<QHostAddress> upAddresses()
{
    QList<QHostAddress> found;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        if (!(interface.flags() & QNetworkInterface::IsUp))
            continue;
        for (const QNetworkAddressEntry &entry : interface.addressEntries())
            found.append(entry.ip());
    }
    return found;
}

QByteArray text(const QHostAddress &address)
{
    return address.toString().toLatin1();
}

} // namespace

namespace LocalHost {

QByteArray ipv4Address()
{
    QByteArray loopback;
    for (const QHostAddress &address : upAddresses()) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        if (!address.isLoopback())
            return text(address);
        if (loopback.isEmpty())
            loopback = text(address);
    }
    return loopback;
}

QList<QByteArray> addresses()
{
    QList<QByteArray> ipv4;
    QList<QByteArray> ipv6;
    QList<QByteArray> loopback;
    for (const QHostAddress &address : upAddresses()) {
        // Loopback is tested before link-local, so a loopback address is always kept as a
        // fallback, while link-local addresses of either family are dropped.
        if (address.isLoopback())
            loopback.append(text(address));
        else if (address.isLinkLocal())
            continue;
        else if (address.protocol() == QAbstractSocket::IPv4Protocol)
            ipv4.append(text(address));
        else
            ipv6.append(text(address));
    }
    // Loopback addresses are returned only when no routable address of either family was found.
    return ipv4.isEmpty() && ipv6.isEmpty() ? loopback : ipv4 + ipv6;
}

QByteArray hostName()
{
    return QHostInfo::localHostName().toLocal8Bit();
}

} // namespace LocalHost
