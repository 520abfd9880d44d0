/*
 * The handler and the notifier share the static s_fds, so a second instance would overwrite the
 * first one's descriptors.
 */
#include "app/platform/unixsignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

int UnixSignals::s_fds[2] = { -1, -1 };

UnixSignals::UnixSignals(Hangup hangup, QObject *parent)
    : QObject(parent)
{
    std::signal(SIGPIPE, SIG_IGN);
    // Ignored until the handler below takes it over, which only a Reload hangup does.
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGUSR2, SIG_IGN);
    // Without the pair no handler is installed, so SIGINT and SIGTERM keep their default action of
    // ending the process.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_fds) != 0)
        return;
    m_notifier = new QSocketNotifier(s_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char number;
        if (::read(s_fds[1], &number, 1) != 1)
            return;
        // Any other byte comes from SIGINT or SIGTERM.
        if (number == SIGHUP)
            emit reloadRequested();
        else if (number == SIGUSR1)
            emit logReopenRequested();
        else
            emit terminationRequested();
    });
    struct sigaction action = {};
    action.sa_handler = &UnixSignals::handle;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes the system calls that the signal interrupts instead of failing them with
    // EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGUSR1, &action, nullptr);
    if (hangup == Hangup::Reload)
        ::sigaction(SIGHUP, &action, nullptr);
}

UnixSignals::~UnixSignals()
{
    for (const int number : { SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2 })
        std::signal(number, SIG_DFL);
    // The handlers were reset first, so no late signal writes to a closed descriptor.
    for (int &fd : s_fds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void UnixSignals::handle(int signal)
{
    const auto number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const auto written = ::write(s_fds[0], &number, 1);
}
