#pragma once

#include <QtGlobal>

class QProcess;

// A child process in a process group of its own, so that whatever it starts
// in turn can be ended with it: the system calls for that, in one place.
namespace ProcessGroup {

// Has the process, once started, lead a new group; call before start().
void leadNewGroup(QProcess &process);
void terminate(qint64 leader); // SIGTERM to the whole group
void kill(qint64 leader);      // SIGKILL to the whole group

} // namespace ProcessGroup
