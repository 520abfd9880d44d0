#include "app/unattended.h"

#include "core/server/transferserver.h"
#include "core/settings/settingsstore.h"

Unattended::Unattended(TransferServer &server, SettingsStore &store, QObject *parent)
    : QObject(parent)
    , m_log(store.files())
{
    apply(store.serviceSettings());
    connect(&store, &SettingsStore::serviceSettingsChanged, this, &Unattended::apply);
    connect(&server, &TransferServer::activityAdded, &m_log,
        [this](const Activity &activity) { m_log.append(activity.text, activity.kind); });
    connect(&server, &TransferServer::errorReported, &m_log,
        [this](const QByteArray &message) { m_log.append(message, ActivityKind::Problem); });
    connect(&server, &TransferServer::sessionEnded, &m_log, &LogFile::sessionEnded);
    connect(&server, &TransferServer::importRewritten, &m_command, &UploadCommand::run);
    connect(&m_command, &UploadCommand::activity, &server, &TransferServer::log);
    connect(&m_command, &UploadCommand::ran, &server, &TransferServer::uploadCommandRan);
    // What the log says of itself shows where entries show; it does not come
    // back to the log.
    connect(&m_log, &LogFile::notice, &server, &TransferServer::log);
}

void Unattended::apply(const ServiceSettings &settings)
{
    constexpr qint64 Megabyte = 1024 * 1024;
    m_log.setLimits(
        { settings.logDays, settings.logMaxMb * Megabyte, settings.logMinFreeMb * Megabyte });
    m_command.setCommand(settings.onUpload, settings.onUploadTimeout);
}
