#pragma once

#include <QtGlobal>

// A child process in a process group of its own, so that whatever it starts
// in turn can be ended with it: the system calls for that, in one place.
namespace ProcessGroup {

// Run in the child before it executes its program.
void leadNewGroup();
void terminate(qint64 leader); // SIGTERM to the whole group
void kill(qint64 leader);      // SIGKILL to the whole group

} // namespace ProcessGroup
