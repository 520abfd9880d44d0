#include "app/headlesspresenter.h"

#include "common/escaping.h"
#include "core/platform/standardstreams.h"
#include "core/transferserver.h"

HeadlessPresenter::HeadlessPresenter(TransferServer &server, QObject *parent)
    : QObject(parent)
    , m_entries(StandardStreams::Output, OutputStream::Priority::Info)
    , m_errors(StandardStreams::Error, OutputStream::Priority::Error)
{
    // An entry that means the server cannot do part of its job goes with the
    // errors, at err priority in the journal.
    connect(&server, &TransferServer::activityAdded, this, [this](const Activity &activity) {
        (activity.kind == ActivityKind::Problem ? m_errors : m_entries)
            .writeLine(entryLine(activity.entry()));
    });
    connect(&server, &TransferServer::errorReported, this,
        [this](const QByteArray &message) { m_errors.writeLine(entryLine(message)); });
}
