#include "tests/support/smallmtunamespace.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>

#include <unistd.h>

namespace {

constexpr int CommandTimeout = 10000; // ms

// Runs the program (ip, tc); its standard output when it worked, else
// nothing, with what went wrong in `why`.
QByteArray run(const QString &program, const QStringList &arguments, QByteArray *why)
{
    QProcess process;
    process.start(program, arguments);
    const QByteArray command
        = (QStringList { program } + arguments).join(QLatin1Char(' ')).toLocal8Bit();
    if (!process.waitForFinished(CommandTimeout)) {
        *why = command + ": " + process.errorString().toLocal8Bit();
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *why = command + ": " + process.readAllStandardError().trimmed();
        return {};
    }
    return process.readAllStandardOutput();
}

} // namespace

SmallMtuNamespace::SmallMtuNamespace(int mtu)
    : m_name("quordel-mtu-" + QByteArray::number(QCoreApplication::applicationPid()))
    , m_mtu(mtu)
{
}

SmallMtuNamespace::~SmallMtuNamespace()
{
    QByteArray ignored;
    if (m_made)
        run(QStringLiteral("ip"),
            { QStringLiteral("netns"), QStringLiteral("delete"), QString::fromLatin1(m_name) },
            &ignored);
}

QByteArray SmallMtuNamespace::setUp()
{
    if (::geteuid() != 0)
        return "network namespaces need root";
    const QString name = QString::fromLatin1(m_name);
    QByteArray why;
    run(QStringLiteral("ip"), { QStringLiteral("netns"), QStringLiteral("add"), name }, &why);
    if (!why.isEmpty())
        return why;
    m_made = true;
    run(QStringLiteral("ip"),
        { QStringLiteral("-n"), name, QStringLiteral("link"), QStringLiteral("set"),
            QStringLiteral("lo"), QStringLiteral("mtu"), QString::number(m_mtu),
            QStringLiteral("up") },
        &why);
    if (!why.isEmpty())
        return why;
    // A token bucket as small as one packet lets each packet go only once
    // the one before has been paid for at the pace.
    const QString burst = QString::number(m_mtu + 20);
    run(QStringLiteral("ip"),
        { QStringLiteral("netns"), QStringLiteral("exec"), name, QStringLiteral("tc"),
            QStringLiteral("qdisc"), QStringLiteral("add"), QStringLiteral("dev"),
            QStringLiteral("lo"), QStringLiteral("root"), QStringLiteral("tbf"),
            QStringLiteral("rate"), QLatin1String(Pace), QStringLiteral("burst"), burst,
            QStringLiteral("latency"), QStringLiteral("1s") },
        &why);
    return why;
}

QStringList SmallMtuNamespace::wrapper() const
{
    return { QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"),
        QString::fromLatin1(m_name) };
}

int SmallMtuNamespace::mtu() const
{
    QByteArray why;
    const QByteArray shown = run(QStringLiteral("ip"),
        { QStringLiteral("-n"), QString::fromLatin1(m_name), QStringLiteral("link"),
            QStringLiteral("show"), QStringLiteral("lo") },
        &why);
    const auto match
        = QRegularExpression(QStringLiteral(" mtu (\\d+) ")).match(QString::fromLatin1(shown));
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}
