#include "app/headlesspresenter.h"

#include "app/platform/standardstreams.h"
#include "common/escaping.h"
#include "common/timestamp.h"
#include "core/server/transferserver.h"

namespace {

constexpr QByteArrayView ProgramPrefix = "quordel: ";

} // namespace

HeadlessPresenter::HeadlessPresenter(TransferServer &server, QObject *parent)
    : QObject(parent)
    , m_entries(StandardStreams::Output, OutputStream::Priority::Info)
    , m_errors(StandardStreams::Error, OutputStream::Priority::Error)
{
    // An entry that means the server cannot do part of its job goes with the
    // errors, at err priority in the journal.
    connect(&server, &TransferServer::activityAdded, this, [this](const Activity &activity) {
        if (activity.kind == ActivityKind::Problem)
            printStamped(activity.entry());
        else
            m_entries.writeLine(entryLine(activity.entry()));
    });
    connect(&server, &TransferServer::errorReported, this,
        [this](const QByteArray &message) { printStamped(timeStamp() + ' ' + message); });
}

// Standard error may be read apart from standard output (a terminal, a file
// of its own): each line says whose it is and when.
void HeadlessPresenter::printStamped(const QByteArray &stampedLine)
{
    m_errors.writeLine(entryLine(ProgramPrefix.toByteArray() + stampedLine));
}
