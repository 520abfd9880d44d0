#pragma once

#include <QtGlobal>

// The TCP options of a client's connection, with the system's own calls.
namespace SocketOptions {

// Answers are a few bytes each, so Nagle's algorithm is off. A client whose
// host vanished without closing would otherwise hold the server for ever:
// keep-alive probes an idle connection after half of deadPeerSeconds and gives
// it up after three unanswered probes over the rest, and data that stays
// unacknowledged for deadPeerSeconds gives the connection up too
// (TCP_USER_TIMEOUT), in every state of the exchange. A system without some
// of these options keeps its own timing for them.
void configure(qintptr descriptor, int deadPeerSeconds);

} // namespace SocketOptions
