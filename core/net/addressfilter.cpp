#include "core/net/addressfilter.h"

#include <algorithm>

namespace {

constexpr int Ipv4Bits = 32;
constexpr int Ipv6Bits = 128;
constexpr int Ipv4Parts = 4;
constexpr int MaxIpv4Part = 255;
constexpr int MaxDecimalDigits = 3; // of an IPv4 part and of a prefix length
constexpr int MappedPrefix = 96;    // ::ffff:0:0/96 holds the IPv4-mapped addresses

bool isDecimal(QStringView text)
{
    if (text.isEmpty() || text.size() > MaxDecimalDigits)
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// Four decimal parts from 0 to 255, none with a leading zero. QHostAddress
// also takes what inet_aton takes: "10.1" is 10.0.0.1, "010.0.0.1" is
// 8.0.0.1, "16909060" and "0x01020304" are 1.2.3.4. An allow list that let in
// an address its reader does not see must not be read.
bool isFullIpv4(QStringView text)
{
    const QList<QStringView> parts = text.split(QLatin1Char('.'));
    if (parts.size() != Ipv4Parts)
        return false;
    for (const QStringView part : parts) {
        if (!isDecimal(part) || (part.size() > 1 && part.front() == QLatin1Char('0'))
            || part.toInt() > MaxIpv4Part)
            return false;
    }
    return true;
}

bool hasSpace(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

// The address of an item, or nothing. An IPv6 address is taken as
// QHostAddress reads it, which wants an embedded IPv4 address in full.
std::optional<QHostAddress> address(const QString &text)
{
    const bool ipv6 = text.contains(QLatin1Char(':'));
    const QHostAddress address(text);
    if (!hasSpace(text)
        && (ipv6 ? address.protocol() == QAbstractSocket::IPv6Protocol : isFullIpv4(text)))
        return address;
    return std::nullopt;
}

QString notAnAddress(const QString &item)
{
    if (!item.contains(QLatin1Char(':')) && item.front().isDigit())
        return QStringLiteral("\"%1\" is not an IPv4 address or prefix written in full: four "
                              "decimal parts from 0 to 255 without leading zeros, as 192.168.1.7 "
                              "or 192.168.1.0/24")
            .arg(item);
    return QStringLiteral("\"%1\" is not an IPv4 or IPv6 address or prefix").arg(item);
}

// One address (all of its bits) or prefix "address/length".
std::optional<std::pair<QHostAddress, int>> subnet(const QString &item, QString *why)
{
    const qsizetype slash = item.indexOf(QLatin1Char('/'));
    const auto host = address(slash < 0 ? item : item.first(slash));
    if (!host) {
        *why = notAnAddress(item);
        return std::nullopt;
    }
    const int bits = host->protocol() == QAbstractSocket::IPv4Protocol ? Ipv4Bits : Ipv6Bits;
    if (slash < 0)
        return std::pair { *host, bits };
    const QString length = item.sliced(slash + 1);
    if (!isDecimal(length) || length.toInt() > bits) {
        *why = QStringLiteral("\"%1\": the prefix length must be a whole number from 0 to %2")
                   .arg(item)
                   .arg(bits);
        return std::nullopt;
    }
    return std::pair { *host, length.toInt() };
}

} // namespace

std::optional<AddressFilter> AddressFilter::parse(const QString &text, QString *why)
{
    AddressFilter filter;
    for (const QString &item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString trimmed = item.trimmed();
        if (trimmed.isEmpty())
            continue;
        const auto network = subnet(trimmed, why);
        if (!network)
            return std::nullopt;
        // An IPv4-mapped network (::ffff:a.b.c.d/n, n >= 96) is the IPv4
        // network a.b.c.d/(n - 96), as peers are matched in their IPv4 form.
        const auto &[first, length] = *network;
        const QHostAddress ipv4 = plain(first);
        const bool mapped = ipv4.protocol() == QAbstractSocket::IPv4Protocol
            && first.protocol() == QAbstractSocket::IPv6Protocol;
        if (mapped && length >= MappedPrefix)
            filter.m_subnets.append({ ipv4, length - MappedPrefix });
        else
            filter.m_subnets.append({ first, length });
    }
    if (filter.m_subnets.isEmpty()) {
        *why = QStringLiteral("\"%1\" names no address").arg(text);
        return std::nullopt;
    }
    return filter;
}

QHostAddress AddressFilter::plain(const QHostAddress &address)
{
    bool mapped = false;
    const quint32 ipv4 = address.toIPv4Address(&mapped);
    return mapped && address.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress(ipv4)
                                                                         : address;
}

bool AddressFilter::allows(const QHostAddress &address) const
{
    if (allowsAll())
        return true;
    const QHostAddress peer = plain(address);
    for (const auto &[network, length] : m_subnets) {
        if (peer.isInSubnet(network, length) || address.isInSubnet(network, length))
            return true;
    }
    return false;
}
