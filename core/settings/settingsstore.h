#pragma once

#include "core/programfiles.h"
#include "core/settings/servicesettings.h"
#include "core/settings/settings.h"

#include <QFileSystemWatcher>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>
#include <utility>

// Where the settings live, and the one place that reads and writes them:
// parm01.txt (the seven settings of the settings window) and quordel.ini
// with the command line's options (how the server runs unattended). Loaded
// once at start, saved from the settings window, read again at a reload;
// whatever uses them follows the signals.
class SettingsStore : public QObject
{
    Q_OBJECT
public:
    // Where the unattended settings come from besides parm01.txt.
    struct Sources
    {
        QString configFile; // named with --config; empty: quordel.ini of the directory
        QList<std::pair<QString, QString>> commandLine; // options that beat the file
        // --port, which beats line 7 of parm01.txt; 0 lets the system choose.
        std::optional<quint16> port;
    };

    explicit SettingsStore(
        const ProgramFiles &files, const Sources &sources = {}, QObject *parent = nullptr);

    const ProgramFiles &files() const { return m_files; }
    // The INI file read: the one named with --config, or the directory's.
    QString configFile() const;

    // Start-up: reads both files, creating a missing parm01.txt, and hands
    // the values on. A bad value takes its default; problems() says which.
    // Returns false when the INI
    // file asks for something whose default would let in more than it says:
    // the program must not start.
    bool load();
    // SIGHUP: both files read again. A value they now get wrong keeps its
    // running one; problemsFound() comes first, then the changes, then
    // reloaded(). A parm01.txt that cannot be read, or has fewer than seven
    // lines (half written, emptied), is refused as a whole: its running
    // values stay, and it is read again once it changes.
    void reload();
    // --check, reading only: every problem of both files, and what a start
    // would only warn of (a settings file named that is not there).
    struct Check
    {
        QStringList problems;
        QStringList warnings;
    };
    [[nodiscard]] Check check() const;
    // The settings window's values, written to parm01.txt and in force from
    // their next use. On failure nothing changes and *error says why; a
    // Local Port that cannot serve clients is refused so.
    bool save(const Settings &settings, QString *error);

    // The values of parm01.txt in force (a port the file got wrong at a
    // reload keeps its running value).
    const Settings &settings() const { return m_settings; }
    // The port given with --port, in force instead of line 7.
    std::optional<quint16> portOverride() const { return m_sources.port; }
    const ServiceSettings &serviceSettings() const { return m_serviceSettings; }
    // The problems of the last reading, one sentence each, naming the file.
    const QStringList &problems() const { return m_problems; }
    // Whether a problem keeps the server from doing what the file asks (an
    // error rather than a notice).
    bool isSerious(const QString &problem) const { return m_serious.contains(problem); }
    // The value a blank setting takes.
    QByteArray defaultValue(Setting setting) const;

signals:
    void problemsFound(const QStringList &problems);
    void settingsChanged(const Settings &settings);
    void serviceSettingsChanged(const ServiceSettings &settings);
    void reloaded();

private:
    enum class Reading { AtStart, AtReload, ToCheck };
    ServiceSettingsReading readServiceSettings(
        const ServiceSettings &fallback, Reading reading) const;
    bool reloadProgramSettings();
    void readAgainWhenChanged();
    void serious(const QString &problem);

    const ProgramFiles m_files;
    const Sources m_sources;
    Settings m_settings;
    ServiceSettings m_serviceSettings;
    QStringList m_problems;
    QSet<QString> m_serious;
    // After a refused parm01.txt: its changes, gathered for a moment.
    std::unique_ptr<QFileSystemWatcher> m_watcher;
    QTimer m_readAgain;
};
