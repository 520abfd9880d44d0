#include "core/settings/settingsstore.h"

#include "core/settings/settingsfile.h"

#include <QFileInfo>

namespace {

// A refused parm01.txt is read again this long after its last change, so
// that a writer has finished.
constexpr int ReadAgainMs = 200;

} // namespace

SettingsStore::SettingsStore(const ProgramFiles &files, const Sources &sources, QObject *parent)
    : QObject(parent)
    , m_files(files)
    , m_sources(sources)
    , m_settings(SettingsFile::defaults(files.dir()))
{
    m_readAgain.setSingleShot(true);
    m_readAgain.setInterval(ReadAgainMs);
    connect(&m_readAgain, &QTimer::timeout, this, [this] {
        m_problems.clear();
        m_serious.clear();
        // Refused again: the entry says so, and no "reloaded" follows.
        if (reloadProgramSettings())
            emit reloaded();
    });
}

QString SettingsStore::configFile() const
{
    return m_sources.configFile.isEmpty() ? m_files.serviceSettings() : m_sources.configFile;
}

// The INI file and the command line. A value the file gets wrong keeps the
// fallback's: the defaults at start, the running values at a reload.
ServiceSettingsReading SettingsStore::readServiceSettings(
    const ServiceSettings &fallback, Reading reading) const
{
    // A file named on the command line that is not there is said: a name
    // may be mistyped. A service still starts, on the defaults, rather than
    // fail again at every restart; a reload keeps the running settings.
    if (!m_sources.configFile.isEmpty() && !QFileInfo::exists(m_sources.configFile)) {
        const QString missing = m_sources.configFile + QStringLiteral(": no such file");
        if (reading == Reading::AtReload) {
            ServiceSettingsReading refused { fallback, {}, true };
            refused.problems.append(missing + QStringLiteral("; the running settings stay"));
            return refused;
        }
        ServiceSettingsReading defaults
            = ServiceSettingsFile::read(QString(), m_sources.commandLine, fallback);
        // A check warns of it as check() does; it is no problem.
        if (reading == Reading::AtStart)
            defaults.problems.prepend(
                missing + QStringLiteral("; the program's defaults are used"));
        return defaults;
    }
    return ServiceSettingsFile::read(configFile(), m_sources.commandLine, fallback);
}

bool SettingsStore::load()
{
    const ServiceSettingsReading reading = readServiceSettings(ServiceSettings(), Reading::AtStart);
    m_serviceSettings = reading.settings;
    m_problems = reading.problems;
    m_settings = SettingsFile::load(m_files.dir());
    // A port that cannot be listened on is the server's to report, as it
    // listens on none; one that listens and refuses every client is said
    // here.
    if (const QString problem = SettingsFile::portProblem(m_settings.localPort());
        !problem.isEmpty() && !m_sources.port && SettingsFile::listenPort(m_settings.localPort())) {
        m_problems.append(
            m_files.settings() + QStringLiteral(": ") + problem + QStringLiteral(" (line 7)"));
        m_serious.insert(m_problems.constLast());
    }
    emit serviceSettingsChanged(m_serviceSettings);
    emit settingsChanged(m_settings);
    return !reading.refused;
}

void SettingsStore::reload()
{
    const ServiceSettingsReading reading
        = readServiceSettings(m_serviceSettings, Reading::AtReload);
    m_problems = reading.problems;
    m_serious.clear();
    if (!m_problems.isEmpty())
        emit problemsFound(m_problems);
    m_serviceSettings = reading.settings;
    emit serviceSettingsChanged(m_serviceSettings);
    reloadProgramSettings();
    emit reloaded();
}

// parm01.txt read again. A file that cannot be read or is short is refused
// as a whole: an editor may be writing it, or it was emptied by mistake, and
// its defaults would move the server to port 2000 and the program
// directory. A port that cannot be listened on is refused alone. Returns
// whether the file was taken.
bool SettingsStore::reloadProgramSettings()
{
    const QString file = m_files.settings() + QStringLiteral(": ");
    const SettingsFile::Reading reading = SettingsFile::read(m_files.dir());
    if (!reading.readable || reading.lines < int(AllSettings.size())) {
        const QString why = reading.readable ? SettingsFile::missingLines(reading.lines)
            : reading.failure.isEmpty()      ? QStringLiteral("no such file")
                                             : QStringLiteral("cannot be read: ") + reading.failure;
        serious(file + why
            + QStringLiteral("; the running settings stay, and the file is read again when "
                             "it changes"));
        readAgainWhenChanged();
        return false;
    }
    m_watcher.reset();
    Settings settings = reading.settings;
    if (const QString problem = SettingsFile::portProblem(settings.localPort());
        !problem.isEmpty() && !m_sources.port) {
        const bool listenable = SettingsFile::listenPort(settings.localPort()).has_value();
        if (!listenable)
            settings[Setting::LocalPort] = m_settings.localPort();
        serious(file + problem + QStringLiteral(" (line 7)")
            + (listenable ? QString()
                          : QStringLiteral("; port %1 stays")
                                .arg(QString::fromLatin1(m_settings.localPort()))));
    }
    m_settings = settings;
    emit settingsChanged(m_settings);
    return true;
}

void SettingsStore::serious(const QString &problem)
{
    m_problems.append(problem);
    m_serious.insert(problem);
    emit problemsFound({ problem });
}

// The file and its directory are watched: an editor may replace the file
// rather than write it in place.
void SettingsStore::readAgainWhenChanged()
{
    if (!m_watcher) {
        m_watcher = std::make_unique<QFileSystemWatcher>();
        connect(m_watcher.get(), &QFileSystemWatcher::fileChanged, &m_readAgain,
            qOverload<>(&QTimer::start));
        connect(m_watcher.get(), &QFileSystemWatcher::directoryChanged, &m_readAgain,
            qOverload<>(&QTimer::start));
    }
    for (const QString &path : { m_files.dir(), m_files.settings() }) {
        if (!m_watcher->files().contains(path) && !m_watcher->directories().contains(path))
            m_watcher->addPath(path);
    }
}

SettingsStore::Check SettingsStore::check() const
{
    Check result;
    for (const QString &problem : SettingsFile::problems(SettingsFile::read(m_files.dir())))
        result.problems.append(m_files.settings() + QStringLiteral(": ") + problem);
    result.problems += readServiceSettings(ServiceSettings(), Reading::ToCheck).problems;
    // A start goes on without it, so a check passes without it too.
    if (!m_sources.configFile.isEmpty() && !QFileInfo::exists(m_sources.configFile)) {
        result.warnings.append(m_sources.configFile
            + QStringLiteral(": no such file; a start uses the program's defaults"));
    }
    return result;
}

bool SettingsStore::save(const Settings &settings, QString *error)
{
    if (const QString problem = SettingsFile::portProblem(settings.localPort());
        !problem.isEmpty()) {
        *error = problem;
        return false;
    }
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
