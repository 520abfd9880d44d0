#pragma once

#include <QByteArray>

// The workstation as the transfer window shows it. Each is empty when it
// cannot be found out.
namespace LocalHost {

// The first IPv4 address of an interface that is up, preferring one that is
// not loopback, in dotted form.
QByteArray ipv4Address();
QByteArray hostName();

} // namespace LocalHost
