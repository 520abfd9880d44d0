#include "app/platform/servicenotification.h"

// A build without systemd (QUORDEL_SYSTEMD=OFF) has no manager to tell.
namespace ServiceNotification {

bool listened()
{
    return false;
}

void notify(const QByteArray &) { }

quint64 watchdogMicroseconds()
{
    return 0;
}

} // namespace ServiceNotification
