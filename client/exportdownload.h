#pragma once

#include "client/clientoptions.h"
#include "client/exitstatus.h"

class ProgressMeter;
class QFileDevice;
class ServerConnection;

// `quordel-client get OUT`: asks for the export with "startricfile:", takes
// the lines up to "fineinvio:N", checks that N is the number of lines taken,
// and only then replaces OUT, with every line followed by CR LF as it came.
//
// The lines go to OUT's temporary file in runs as they arrive (see
// ExportScanner), so that neither the export nor a line of it is held. With
// `get -` they go to standard output just as they arrive, so that it cannot
// be left as it was: a failed check then only says that what it got is not
// the export.
class ExportDownload
{
public:
    ExportDownload(const ClientOptions &options, ProgressMeter &progress);
    Outcome run();

private:
    Outcome receive(ServerConnection &connection, QFileDevice &out);
    Outcome checkEnd(ServerConnection &connection, QByteArrayView end) const;
    Outcome cannotWrite(const QFileDevice &out) const;
    QString during() const;
    QString whatOutHolds() const;

    const ClientOptions &m_options;
    ProgressMeter &m_progress;
    qint64 m_lines = 0;
    qint64 m_bytes = 0;
};
