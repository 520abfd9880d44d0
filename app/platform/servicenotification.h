#pragma once

#include <QtGlobal>

class QByteArray;

// What the server tells the service manager that started it (systemd's
// notification socket). A server that no manager waits for, or a build
// without systemd, sends nothing.
namespace ServiceNotification {

// Whether a manager listens: the notifications are worth making.
bool listened();
// Sends one notification: newline-separated KEY=VALUE lines ("READY=1").
void notify(const QByteArray &state);
// How often the manager wants to hear WATCHDOG=1, in microseconds; 0 when it
// wants nothing, or wants it from another process.
quint64 watchdogMicroseconds();

} // namespace ServiceNotification
