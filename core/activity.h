#pragma once

#include "core/activitykind.h"

#include <QByteArray>
#include <QDateTime>

// One thing the server did or was sent, as its outputs get it: the window,
// standard output and error, the log and the journal each show it their own
// way.
struct Activity
{
    // Who said it. The log file writes every activity but what it says of
    // itself, so that nothing it says comes back to it.
    enum class Origin { Server, LogFile };

    QDateTime time; // when it happened, local time
    ActivityKind kind = ActivityKind::Status;
    QByteArray text; // a chunk as the client sent it, or what the server did
    Origin origin = Origin::Server;

    // Made now.
    static Activity now(ActivityKind kind, const QByteArray &text, Origin origin = Origin::Server);
    // The entry as the activity list shows it: what the server did behind
    // its "dd/mm/yyyy hh:mm" time stamp; a chunk and an export's count as
    // they are.
    QByteArray entry() const;
};
