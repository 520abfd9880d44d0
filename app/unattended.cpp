#include "app/unattended.h"

#include "core/timestamp.h"
#include "core/transferserver.h"

Unattended::Unattended(TransferServer &server, const QString &programDir, QObject *parent)
    : QObject(parent)
    , m_log(programDir)
{
    connect(&server, &TransferServer::activityAdded, &m_log, &LogFile::append);
    connect(&server, &TransferServer::errorReported, &m_log, &LogFile::append);
    connect(&server, &TransferServer::importRewritten, &m_command, &UploadCommand::run);
    connect(&m_command, &UploadCommand::activity, &server, &TransferServer::log);
    // The entry cannot go to the log that failed; it shows where entries show.
    connect(&m_log, &LogFile::failed, &server,
        [&server](const QByteArray &reason) { server.log(timeStamp() + " Log: " + reason); });
}

void Unattended::apply(const ServiceSettings &settings)
{
    m_log.setDays(settings.logDays);
    m_command.setCommand(settings.onUpload, settings.onUploadTimeout);
}
