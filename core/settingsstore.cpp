#include "core/settingsstore.h"

#include "core/settingsfile.h"

#include <QFileInfo>

SettingsStore::SettingsStore(const ProgramFiles &files, const Sources &sources, QObject *parent)
    : QObject(parent)
    , m_files(files)
    , m_sources(sources)
    , m_settings(SettingsFile::defaults(files.dir()))
{
}

QString SettingsStore::configFile() const
{
    return m_sources.configFile.isEmpty() ? m_files.serviceSettings() : m_sources.configFile;
}

// The INI file and the command line. A value the file gets wrong keeps the
// fallback's: the defaults at start, the running values at a reload.
ServiceSettingsReading SettingsStore::readServiceSettings(const ServiceSettings &fallback) const
{
    // A file named on the command line must be there: a mistyped name would
    // otherwise run on the defaults, which let every address in.
    if (!m_sources.configFile.isEmpty() && !QFileInfo::exists(m_sources.configFile)) {
        ServiceSettingsReading refused { fallback, {}, true };
        refused.problems.append(m_sources.configFile + QStringLiteral(": no such file"));
        return refused;
    }
    return ServiceSettingsFile::read(configFile(), m_sources.commandLine, fallback);
}

bool SettingsStore::load()
{
    const ServiceSettingsReading reading = readServiceSettings(ServiceSettings());
    m_serviceSettings = reading.settings;
    m_problems = reading.problems;
    m_settings = SettingsFile::load(m_files.dir());
    emit serviceSettingsChanged(m_serviceSettings);
    emit settingsChanged(m_settings);
    return !reading.refused;
}

void SettingsStore::reload()
{
    const ServiceSettingsReading reading = readServiceSettings(m_serviceSettings);
    m_problems = reading.problems;
    if (!m_problems.isEmpty())
        emit problemsFound(m_problems);
    m_serviceSettings = reading.settings;
    emit serviceSettingsChanged(m_serviceSettings);
    m_settings = SettingsFile::load(m_files.dir());
    emit settingsChanged(m_settings);
    emit reloaded();
}

QStringList SettingsStore::check() const
{
    QStringList problems;
    for (const QString &problem : SettingsFile::problems(SettingsFile::peek(m_files.dir())))
        problems.append(m_files.settings() + QStringLiteral(": ") + problem);
    return problems + readServiceSettings(ServiceSettings()).problems;
}

bool SettingsStore::save(const Settings &settings, QString *error)
{
    if (!SettingsFile::save(m_files.dir(), settings, error))
        return false;
    m_settings = settings;
    emit settingsChanged(m_settings);
    return true;
}

QByteArray SettingsStore::defaultValue(Setting setting) const
{
    return SettingsFile::defaultValue(setting, m_files.dir());
}
