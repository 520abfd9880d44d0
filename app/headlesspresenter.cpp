#include "app/headlesspresenter.h"

#include "core/escaping.h"
#include "core/transferserver.h"

#include <cstdio>

namespace {

void printLine(std::FILE *stream, const QByteArray &bytes)
{
    QByteArray line = entryLine(bytes);
    line += '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stream);
    std::fflush(stream);
}

} // namespace

HeadlessPresenter::HeadlessPresenter(TransferServer &server, QObject *parent)
    : QObject(parent)
{
    connect(&server, &TransferServer::activityAdded, this,
        [](const QByteArray &entry) { printLine(stdout, entry); });
    connect(&server, &TransferServer::errorReported, this,
        [](const QByteArray &message) { printLine(stderr, message); });
}
