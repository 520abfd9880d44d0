#pragma once

#include <QByteArray>
#include <QHostAddress>

#include <functional>

// Two network namespaces made for one test and joined by a veth pair: the
// server's end and the client's end, each with an address of its own. A
// socket belongs to the namespace it was made in, so code that makes one runs
// inside a namespace (the calling thread enters it for the call) and the
// socket works from anywhere afterwards. Cutting the link loses every packet
// between the two ends, as when a handheld goes out of range. Both namespaces
// go when the link does. Needs root and the ip command.
class VethLink
{
public:
    VethLink();
    VethLink(const VethLink &) = delete;
    VethLink &operator=(const VethLink &) = delete;
    ~VethLink();

    // Empty when the link is up, else why it could not be made.
    QByteArray setUp();

    QHostAddress serverAddress() const { return QHostAddress(QStringLiteral("10.213.0.1")); }
    // The server's namespace by name, for `ip netns exec NAME COMMAND`.
    QByteArray serverSideName() const { return m_serverSide; }
    bool inServerSide(const std::function<void()> &code) const;
    bool inClientSide(const std::function<void()> &code) const;
    // The client's end goes down: from now on nothing gets through.
    bool cut();

private:
    bool inside(const QByteArray &name, const std::function<void()> &code) const;

    QByteArray m_serverSide;
    QByteArray m_clientSide;
    bool m_made = false;
};
