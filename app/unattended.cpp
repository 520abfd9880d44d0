/*
 * Keeps a log file of the server's entries, errors and session ends, with limits taken from the
 * store's service settings at construction and again on each change. The log's own notices are
 * shown through the server like any other entry.
 */
#include "app/unattended.h"

#include "core/server/transferserver.h"
#include "core/settings/settingsstore.h"

Unattended::Unattended(TransferServer &server, SettingsStore &store, QObject *parent)
    : QObject(parent)
    , m_log(store.files())
{
    apply(store.serviceSettings());
    connect(&store, &SettingsStore::serviceSettingsChanged, this, &Unattended::apply);
    connect(&server, &TransferServer::activityAdded, &m_log, [this](const Activity &activity) {
        // The log's notices reach server.log tagged as coming from the log file, so those entries
        // are not appended to it a second time.
        if (activity.origin != Activity::Origin::LogFile)
            m_log.append(activity.text, activity.kind);
    });
    connect(&server, &TransferServer::errorReported, &m_log,
        [this](const QByteArray &message) { m_log.append(message, ActivityKind::Problem); });
    connect(&server, &TransferServer::sessionEnded, &m_log, &LogFile::sessionEnded);
    // What the log says of itself shows where entries show.
    connect(
        &m_log, &LogFile::notice, &server, [&server](const QByteArray &text, ActivityKind kind) {
            server.log(text, kind, Activity::Origin::LogFile);
        });
}

void Unattended::apply(const ServiceSettings &settings)
{
    // Megabyte is qint64, so each product is computed in 64 bits: a logMaxMb of 5000 gives
    // 5242880000 bytes, beyond the range of int.
    constexpr qint64 Megabyte = 1024 * 1024;
    m_log.setLimits(
        { settings.logDays, settings.logMaxMb * Megabyte, settings.logMinFreeMb * Megabyte });
}
