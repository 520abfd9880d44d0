#pragma once

#include "server/handlerhost.h"

// Sends the export file to the connected client: every line of the file
// followed by CR LF, whatever ended it in the file, then "fineinvio:" with the
// number of lines. While it runs the caption counts the lines sent; at the end
// the final caption goes into the activity list.
class ExportSender
{
public:
    explicit ExportSender(HandlerHost &host);

    // The first failing step ends the export and is returned in *failure:
    // a missing or empty file sends nothing at all, a lost client stops at
    // the line where it was noticed and sends no "fineinvio:".
    bool sendFile(const QByteArray &filePath, Failure *failure);

    // Lines sent by the current or last export.
    qint64 conta() const { return m_conta; }

private:
    bool sendOrFail(QByteArrayView bytes, Failure *failure);
    bool flush(QByteArray &block, qint64 linesInBlock, Failure *failure);

    HandlerHost &m_host;
    qint64 m_conta = 0;
};
