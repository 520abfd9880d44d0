#include "core/platform/processgroup.h"

#include <QProcess>

#include <csignal>
#include <unistd.h>

namespace ProcessGroup {

void leadNewGroup(QProcess &process)
{
    // Run in the child, between fork and exec.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
}

void terminate(qint64 leader)
{
    if (leader > 0)
        ::kill(-pid_t(leader), SIGTERM);
}

void kill(qint64 leader)
{
    if (leader > 0)
        ::kill(-pid_t(leader), SIGKILL);
}

} // namespace ProcessGroup
