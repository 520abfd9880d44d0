/*
 * Makes a network namespace named after this process's pid, gives its loopback the requested MTU
 * and brings it up, then paces it with a token bucket filter at Pace. Steps run in order, and the
 * first failure's text is returned.
 */
#include "tests/support/smallmtunamespace.h"

#include "tests/support/networkcommand.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <unistd.h>

SmallMtuNamespace::SmallMtuNamespace(int mtu)
    : m_name("quordel-mtu-" + QByteArray::number(QCoreApplication::applicationPid()))
    , m_mtu(mtu)
{
}

SmallMtuNamespace::~SmallMtuNamespace()
{
    if (m_made)
        runIp({ "netns", "delete", m_name });
}

QByteArray SmallMtuNamespace::setUp()
{
    if (::geteuid() != 0)
        return "network namespaces need root";
    if (QByteArray why = runIp({ "netns", "add", m_name }); !why.isEmpty())
        return why;
    // Set as soon as the namespace exists, so that the destructor deletes it even when a later
    // step fails.
    m_made = true;
    // "-n" applies the link change inside the namespace, where lo starts down.
    if (QByteArray why
        = runIp({ "-n", m_name, "link", "set", "lo", "mtu", QByteArray::number(m_mtu), "up" });
        !why.isEmpty())
        return why;
    // A token bucket as small as one packet lets each packet go only once
    // the one before has been paid for at the pace.
    return runIp({ "netns", "exec", m_name, "tc", "qdisc", "add", "dev", "lo", "root", "tbf",
        "rate", Pace, "burst", QByteArray::number(m_mtu + 20), "latency", "1s" });
}

QStringList SmallMtuNamespace::wrapper() const
{
    return { QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"),
        QString::fromLatin1(m_name) };
}

int SmallMtuNamespace::mtu() const
{
    QByteArray shown;
    runIp({ "-n", m_name, "link", "show", "lo" }, &shown);
    // Output such as "1: lo: <LOOPBACK,UP> mtu 576 qdisc ..." gives 576; a failed command or
    // output without the field gives 0.
    const auto match
        = QRegularExpression(QStringLiteral(" mtu (\\d+) ")).match(QString::fromLatin1(shown));
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}
