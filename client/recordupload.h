#pragma once

#include "client/clientoptions.h"
#include "client/exitstatus.h"

#include <QByteArray>
#include <QList>

#include <chrono>

class ProgressMeter;
class ServerConnection;

// `quordel-client put FILE`: "startfile:", the records of FILE framed and
// packed into small writes (see RecordFraming), then "endfile:".
//
// The server tells a command only at the start of a chunk, so "endfile:" must
// not reach it behind records it has not read yet, or it would be stored as a
// record. Before sending it, the client waits until the server's system has
// acknowledged every record, then pauses so the server program reads them.
class RecordUpload
{
public:
    // Time for the server program to read what its system has received.
    static constexpr std::chrono::milliseconds ServerReadPause { 200 };

    RecordUpload(const ClientOptions &options, ProgressMeter &progress);
    Outcome run();

private:
    void warnAboutOversized(const QList<QByteArray> &records) const;
    Outcome sendRecords(ServerConnection &connection, const QList<QByteArray> &writes);
    Outcome letServerReadEverything(ServerConnection &connection);

    const ClientOptions &m_options;
    ProgressMeter &m_progress;
    qint64 m_records = 0;
    qint64 m_bytes = 0;
};
