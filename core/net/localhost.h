#pragma once

#include <QByteArray>
#include <QList>

// The workstation as the transfer window shows it. Each is empty when it
// cannot be found out.
namespace LocalHost {

// The first IPv4 address of an interface that is up, preferring one that is
// not loopback, in dotted form.
QByteArray ipv4Address();
QByteArray hostName();
// Every address clients can reach the server at, as text: those of the
// interfaces that are up, IPv4 first, less the loopback and link-local ones
// (the loopback ones where there is nothing else).
QList<QByteArray> addresses();

} // namespace LocalHost
