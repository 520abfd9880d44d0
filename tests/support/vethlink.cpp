#include "tests/support/vethlink.h"

#include "tests/support/networkcommand.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

VethLink::VethLink()
{
    const QByteArray id = QByteArray::number(QCoreApplication::applicationPid());
    m_serverSide = "quordel-server-" + id;
    m_clientSide = "quordel-client-" + id;
}

VethLink::~VethLink()
{
    if (!m_made)
        return;
    runIp({ "netns", "delete", m_serverSide });
    runIp({ "netns", "delete", m_clientSide });
}

QByteArray VethLink::setUp()
{
    if (::geteuid() != 0)
        return "network namespaces need root";
    for (const QByteArray &name : { m_serverSide, m_clientSide }) {
        if (QByteArray why = runIp({ "netns", "add", name }); !why.isEmpty())
            return why;
        // Set after the first namespace exists, so that the destructor deletes both; a delete that
        // fails is ignored.
        m_made = true;
    }
    // The pair must exist before its ends get addresses, and both ends must be addressed before
    // they go up.
    const QList<QList<QByteArray>> steps = {
        { "link", "add", "qserver", "netns", m_serverSide, "type", "veth", "peer", "name",
            "qclient", "netns", m_clientSide },
        { "-n", m_serverSide, "address", "add", "10.213.0.1/24", "dev", "qserver" },
        { "-n", m_clientSide, "address", "add", "10.213.0.2/24", "dev", "qclient" },
        { "-n", m_serverSide, "link", "set", "qserver", "up" },
        { "-n", m_clientSide, "link", "set", "qclient", "up" },
    };
    for (const QList<QByteArray> &step : steps) {
        if (QByteArray why = runIp(step); !why.isEmpty())
            return why;
    }
    return {};
}

bool VethLink::inServerSide(const std::function<void()> &code) const
{
    return inside(m_serverSide, code);
}

bool VethLink::inClientSide(const std::function<void()> &code) const
{
    return inside(m_clientSide, code);
}

bool VethLink::cut()
{
    // Only the client's end goes down; the server's end and both addresses stay as they were.
    return runIp({ "-n", m_clientSide, "link", "set", "qclient", "down" }).isEmpty();
}

bool VethLink::inside(const QByteArray &name, const std::function<void()> &code) const
{
    // The current namespace is opened first, so that the thread can return to it; thread-self is
    // used because setns changes only the calling thread.
    const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int there = ::open(("/run/netns/" + name).constData(), O_RDONLY | O_CLOEXEC);
    // When either open or setns fails, the code never runs and false is returned.
    const bool entered = home >= 0 && there >= 0 && ::setns(there, CLONE_NEWNET) == 0;
    if (entered) {
        code();
        ::setns(home, CLONE_NEWNET);
    }
    // Both descriptors are closed whichever way the call went.
    for (int fd : { home, there }) {
        if (fd >= 0)
            ::close(fd);
    }
    return entered;
}
