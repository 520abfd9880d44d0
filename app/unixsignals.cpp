/*
 * The signal handler only writes one byte to s_fds[0]; the notifier on s_fds[1] reads it on the
 * event loop and emits terminationRequested. The descriptors are static because the handler gets
 * no object.
 */
#include "app/unixsignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

int UnixSignals::s_fds[2] = { -1, -1 };

UnixSignals::UnixSignals(QObject *parent)
    : QObject(parent)
{
    // If the pair cannot be made, no handlers are installed and SIGINT and SIGTERM keep their
    // default action.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, s_fds) != 0)
        return;
    m_notifier = new QSocketNotifier(s_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte;
        if (::read(s_fds[1], &byte, 1) == 1)
            emit terminationRequested();
    });
    struct sigaction action = {};
    action.sa_handler = &UnixSignals::handle;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume rather than fail with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

UnixSignals::~UnixSignals()
{
    // Default actions are restored before the descriptors close, so no handler runs against closed
    // descriptors.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    for (int &fd : s_fds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void UnixSignals::handle(int)
{
    const char byte = 1;
    // write is async-signal-safe; a failed write is ignored.
    [[maybe_unused]] const auto written = ::write(s_fds[0], &byte, 1);
}
