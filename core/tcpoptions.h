#pragma once

class QAbstractSocket;

// TCP keep-alive on a connected socket, with the system's own options for its
// timing. A client whose host vanished without closing would otherwise hold
// the server for ever.
namespace KeepAlive {

// Probes a connection that has been idle for idleSeconds, every
// intervalSeconds, and gives it up after probes unanswered ones.
void enable(QAbstractSocket &socket, int idleSeconds, int intervalSeconds, int probes);

} // namespace KeepAlive
