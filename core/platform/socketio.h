#pragma once

#include <QHostAddress>
#include <QtGlobal>

// The calls on a client's connected socket that Qt's own sockets would hide:
// reading without touching the sending side, and closing at once. Writing is
// writeNonBlocking() (core/platform/nonblockingwrite.h).
namespace SocketIo {

// What receive() returns when it has no bytes to give.
inline constexpr qint64 PeerFinished = 0; // the client closed its sending side
inline constexpr qint64 NothingYet = -1;  // nothing has arrived; try when readable
inline constexpr qint64 Broken = -2;      // reset, unreachable, given up

void setNonBlocking(qintptr socket);
// Up to size bytes that have arrived, in one call; or one of the above.
qint64 receive(qintptr socket, char *data, qint64 size);
// The client's address; null when the system cannot tell.
QHostAddress peerAddress(qintptr socket);
// Closes without waiting: what still waits to be sent is dropped.
void close(qintptr socket);

} // namespace SocketIo
