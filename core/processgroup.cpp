/*
 * Puts the caller in a new process group, and signals whole groups.
 */
#include "core/processgroup.h"

#include <csignal>
#include <unistd.h>

namespace ProcessGroup {

void leadNewGroup()
{
    ::setpgid(0, 0);
}

void terminate(qint64 leader)
{
    // Negated, the pid names the group; 0 would signal the caller's own group.
    if (leader > 0)
        ::kill(-pid_t(leader), SIGTERM);
}

void kill(qint64 leader)
{
    if (leader > 0)
        ::kill(-pid_t(leader), SIGKILL);
}

} // namespace ProcessGroup
