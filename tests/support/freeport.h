#pragma once

#include <QHostAddress>
#include <QTcpServer>

// A port that no program listens on now, for a server that must listen on a
// port of its own choosing rather than one the system picks; 0 when none
// could be found.
inline quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::Any, 0) ? probe.serverPort() : 0;
}
