#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// The addresses let in: IPv4 and IPv6 addresses and prefixes, as in
// "192.168.1.0/24,10.0.0.7,::1". An IPv4 peer seen through a dual-stack
// socket (::ffff:a.b.c.d) is matched, and shown, as a.b.c.d.
class AddressFilter
{
public:
    // Lets every address in.
    AddressFilter() = default;

    // Nothing, with the reason in *why, when an item is not an address or
    // prefix written in full (IPv4 as a.b.c.d, a prefix as address/length),
    // or when the text names no address: a list read wrongly must never let
    // in more than it says.
    static std::optional<AddressFilter> parse(const QString &text, QString *why);

    bool allowsAll() const { return m_subnets.isEmpty(); }
    bool allows(const QHostAddress &address) const;

    // The address as entries show it: an IPv4-mapped one as plain IPv4.
    static QHostAddress plain(const QHostAddress &address);

private:
    QList<std::pair<QHostAddress, int>> m_subnets;
};
