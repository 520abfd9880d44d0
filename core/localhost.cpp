/*
 * Reads the workstation's addresses and name from Qt's interface list and host information, for
 * display. Interfaces that are not up are skipped in both address functions, and nothing is kept
 * between calls.
 */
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
            // The first non-loopback IPv4 address is returned at once. A loopback one is only
            // remembered (the first found) and returned when no other turns up, so the result is
            // empty only when no up interface has any IPv4 address.
            if (!address.isLoopback())
                return address.toString().toLatin1();
            if (loopback.isEmpty())
                loopback = address.toString().toLatin1();
        }
    }
    return loopback;
}

QList<QByteArray> addresses()
{
    QList<QByteArray> ipv4;
    QList<QByteArray> ipv6;
    QList<QByteArray> loopback;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        if (!(interface.flags() & QNetworkInterface::IsUp))
            continue;
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            const QHostAddress address = entry.ip();
            const QByteArray text = address.toString().toLatin1();
            if (address.isLoopback())
                loopback.append(text);
            else if (address.isLinkLocal())
                continue;
            else if (address.protocol() == QAbstractSocket::IPv4Protocol)
                ipv4.append(text);
            else
                ipv6.append(text);
        }
    }
    // Loopback addresses are offered only when no other address remains, and link-local ones
    // never. IPv4 addresses come before IPv6 in the list.
    return ipv4.isEmpty() && ipv6.isEmpty() ? loopback : ipv4 + ipv6;
}

QByteArray hostName()
{
    return QHostInfo::localHostName().toLocal8Bit();
}

} // namespace LocalHost
