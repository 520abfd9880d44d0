#pragma once

#include "client/clientoptions.h"
#include "client/exitstatus.h"

#include <QByteArrayView>

#include <chrono>

class ProgressMeter;
class RecordFile;
class ServerConnection;

namespace RecordFraming {
class Packer;
}

// `quordel-client put FILE`: "startfile:", the records of FILE framed and
// packed into writes of at most one segment (see RecordFraming), then
// "endfile:". A FILE is read through before connecting, then again as its
// records are sent; standard input is read once, as it is sent. Only one
// write is held at a time.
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
    // A record longer than one write: it travels alone.
    struct Oversized
    {
        qint64 count = 0;
        qint64 firstLine = 0; // from 1
        qsizetype firstSize = 0;
        qsizetype longestFitting = 0; // the longest record a write held then
    };

    Outcome sendRecords(ServerConnection &connection, RecordFile &file);
    void startWrite(
        ServerConnection &connection, RecordFraming::Packer &packer, QByteArrayView record);
    Outcome sendWrite(ServerConnection &connection, RecordFraming::Packer &packer);
    Outcome letServerReadEverything(ServerConnection &connection);
    void warnAboutOversized() const;
    QString sentSoFar() const;

    const ClientOptions &m_options;
    ProgressMeter &m_progress;
    qint64 m_total = 0; // records in FILE when it was checked, or unknown
    qint64 m_records = 0;
    qint64 m_bytes = 0;
    qint64 m_writes = 0;
    Oversized m_oversized;
};
