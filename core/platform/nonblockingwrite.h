#pragma once

#include <QtGlobal>

// Writes to a descriptor in non-blocking mode as much as the system takes
// now, retrying when a signal interrupts. Returns how much was taken (0 when
// nothing could be), or -1 when the descriptor is broken (the reader or peer
// is gone). A socket is written so that a vanished peer is an error and not
// SIGPIPE.
qint64 writeNonBlocking(int descriptor, const char *data, qint64 size, bool isSocket);
