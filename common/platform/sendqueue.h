#pragma once

#include <QtGlobal>

// What the system still holds of the bytes written to a TCP socket, and the
// size of the segments it cuts them into. Only the system can tell, each in
// its own way; this is the one place that asks.
struct SendQueue
{
    qint64 unacknowledged = 0; // written to the system, not acknowledged
    qint64 unsent = 0;         // of those, not sent yet

    // The queue of the connected socket with this descriptor. Where the
    // system cannot tell, it reads as empty, and only what the program
    // itself buffers can be waited for.
    static SendQueue of(qintptr socketDescriptor);

    // Whether nothing written is waiting to be sent and at most `inFlight`
    // bytes wait for their acknowledgement, so that a write made now leaves
    // in a segment of its own. Unsent bytes are unacknowledged too, so the
    // system is asked a second time only when some, but not too many, are
    // unacknowledged.
    static bool readyForWrite(qintptr socketDescriptor, qint64 inFlight);

    // The most bytes one segment of the connection carries now (TCP_MAXSEG):
    // the path's MTU less the headers. It may fall while the connection
    // lasts, when a smaller MTU is found on the way. 0 where the system
    // cannot tell.
    static qint64 segmentSize(qintptr socketDescriptor);
};
