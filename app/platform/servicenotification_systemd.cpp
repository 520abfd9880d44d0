/*
 * Reaches systemd through the sd-daemon calls and keeps no state of its own.
 */
#include "app/platform/servicenotification.h"

#include <QByteArray>

#include <systemd/sd-daemon.h>

namespace ServiceNotification {

bool listened()
{
    return !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET");
}

void notify(const QByteArray &state)
{
    sd_notify(0, state.constData());
}

quint64 watchdogMicroseconds()
{
    uint64_t interval = 0;
    // A negative result, an error, also gives 0.
    return sd_watchdog_enabled(0, &interval) > 0 ? interval : 0;
}

} // namespace ServiceNotification
