#pragma once

#include "core/server/transferserver.h"
#include "core/settings/settingsfile.h"
#include "core/settings/settingsstore.h"
#include "tests/support/protocolclient.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <functional>

// A real server with everything it reports collected, and the steps of a
// conversation with it. Its program directory is a temporary one unless one
// is given; it listens on a port the system chooses unless the settings are
// adjusted. With port 0 it picks a new port each time it listens again, so
// port() is read afresh for every client.
class ServerFixture
{
public:
    using Adjust = std::function<void(Settings &)>;

    explicit ServerFixture(const QString &programDir = {}, const Adjust &adjust = {})
        : programDir(programDir.isEmpty() ? dir.path() : programDir)
        , adjustsPort(adjusted(adjust)[Setting::LocalPort]
              != SettingsFile::defaults({})[Setting::LocalPort])
    {
        Settings settings = SettingsFile::defaults(this->programDir);
        if (adjust)
            adjust(settings);
        QString ignored; // an unusable program directory leaves the defaults
        SettingsFile::save(this->programDir, settings, &ignored);
        QObject::connect(&server, &TransferServer::activityAdded,
            [this](const Activity &activity) { entries.append(activity.entry()); });
        QObject::connect(&server, &TransferServer::errorReported,
            [this](const QByteArray &message) { errors.append(message); });
        QObject::connect(&server, &TransferServer::linesSentChanged,
            [this](qint64 linesSent) { progress.append(linesSent); });
        QObject::connect(&server, &TransferServer::exportFinished, [this] { ++exportsFinished; });
        store.load();
        server.start();
    }

    QString path(const char *name) const
    {
        return programDir + QLatin1Char('/') + QLatin1String(name);
    }
    QString receivedPath() const { return path("app_quordel.txt"); }
    QString importPath() const { return path("quordel.txt"); }
    QString exportPath() const { return path("artwce.txt"); }
    quint16 port() const { return quint16(server.localPort()); }

    // Connects a client and takes its greeting.
    bool connect(ProtocolClient &client)
    {
        const qsizetype before = entries.size();
        return client.connectTo(port()) && client.readMessage() == "Welcome\r\n"
            && waitUntil([&] { return entries.size() > before; });
    }

    // Sends a command that the server answers with "OK".
    // After "endfile:" it also waits until the upload is finished (archived,
    // imported), which the server does away from its event loop.
    bool answersOk(ProtocolClient &client, const QByteArray &command)
    {
        return client.send(command) && client.readMessage() == "OK\r\n"
            && (command != "endfile:" || waitForFinishing());
    }

    // Sends one transmission and waits until the server has handled it as
    // one chunk (its entry is logged), so the next one arrives on its own.
    bool send(ProtocolClient &client, const QByteArray &chunk)
    {
        const qsizetype before = entries.size();
        return client.send(chunk) && waitUntil([&] {
            return entries.indexOf(chunk, before) >= 0
                && server.state() != TransferServer::State::Closed;
        });
    }

    // Waits until every upload acknowledged has been finished (archived,
    // imported) and what that work said has been shown.
    bool waitForFinishing()
    {
        const bool finished = waitUntil([&] { return !server.finishingUploads(); });
        QCoreApplication::processEvents();
        return finished;
    }

    static Settings adjusted(const Adjust &adjust)
    {
        Settings settings = SettingsFile::defaults({});
        if (adjust)
            adjust(settings);
        return settings;
    }

    QTemporaryDir dir; // the program directory unless another was given
    const QString programDir;
    const bool adjustsPort;
    // As if started with --archive-days=0: no archive copies, whose entries
    // would stand between those the tests look for.
    // A port the system chooses, as with --port 0, unless the settings name
    // one: then line 7 is in force.
    SettingsStore store { ProgramFiles(programDir),
        { {}, { { QStringLiteral("archive-days"), QStringLiteral("0") } },
            adjustsPort ? std::nullopt : std::optional<quint16>(0) } };
    TransferServer server { store };
    QList<QByteArray> entries;
    QList<QByteArray> errors;
    QList<qint64> progress; // the lines each export had sent, as it went
    int exportsFinished = 0;
};
