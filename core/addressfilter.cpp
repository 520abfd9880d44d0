#include "core/addressfilter.h"

std::optional<AddressFilter> AddressFilter::parse(const QString &text, QString *why)
{
    AddressFilter filter;
    for (const QString &item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString trimmed = item.trimmed();
        std::pair<QHostAddress, int> subnet;
        if (trimmed.contains(QLatin1Char('/'))) {
            subnet = QHostAddress::parseSubnet(trimmed);
        } else {
            const QHostAddress address(trimmed);
            // A bare address is a single host, with prefix 32 for IPv4 and 128 otherwise.
            subnet = { address, address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128 };
        }
        // parseSubnet gives a negative length for text it cannot read, and a bare address that
        // does not parse is null.
        if (subnet.first.isNull() || subnet.second < 0) {
            *why = QStringLiteral("\"%1\" is not an IPv4 or IPv6 address or prefix").arg(trimmed);
            return std::nullopt;
        }
        // An IPv4-mapped network (::ffff:a.b.c.d/n, n >= 96) is the IPv4
        // network a.b.c.d/(n - 96), as peers are matched in their IPv4 form.
        const QHostAddress network = plain(subnet.first);
        const bool mapped = network.protocol() == QAbstractSocket::IPv4Protocol
            && subnet.first.protocol() == QAbstractSocket::IPv6Protocol;
        if (mapped && subnet.second >= 96)
            filter.m_subnets.append({ network, subnet.second - 96 });
        else
            filter.m_subnets.append({ subnet.first, subnet.second });
    }
    // This is reached when every item is empty, as in ",,". Blank text gives an empty filter.
    if (filter.m_subnets.isEmpty() && !text.trimmed().isEmpty()) {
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
        // The original form is tried too, so a stored IPv6 prefix shorter than 96 can still match
        // a mapped peer.
        if (peer.isInSubnet(network, length) || address.isInSubnet(network, length))
            return true;
    }
    return false;
}
