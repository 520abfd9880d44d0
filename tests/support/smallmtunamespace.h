#pragma once

#include <QByteArray>
#include <QStringList>

// A network namespace made for one test whose loopback carries packets of at
// most `mtu` bytes, as a VPN tunnel or a PPPoE line does, so that a program
// run inside it (`ip netns exec NAME ...`, see wrapper()) sends smaller TCP
// segments than over Ethernet. Loopback would hand all the segments of one
// write to the reader at once; they are paced instead, as a real link
// delivers them, so that the reader may read each on its own. The namespace
// goes with the object, also when the test fails. Needs root, ip and tc.
class SmallMtuNamespace
{
public:
    // The rate the loopback carries (4 megabits a second): slow enough that
    // the reader takes one segment before the next arrives.
    static constexpr const char *Pace = "4mbit";

    explicit SmallMtuNamespace(int mtu);
    SmallMtuNamespace(const SmallMtuNamespace &) = delete;
    SmallMtuNamespace &operator=(const SmallMtuNamespace &) = delete;
    ~SmallMtuNamespace();

    // Empty when the namespace is ready, else why it could not be made.
    QByteArray setUp();

    // The command that runs a program inside: `ip netns exec NAME`.
    QStringList wrapper() const;
    // The loopback's MTU as the namespace reports it; 0 when unknown.
    int mtu() const;

private:
    QByteArray m_name;
    int m_mtu;
    bool m_made = false;
};
