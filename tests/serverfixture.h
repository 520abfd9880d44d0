#pragma once

#include "server/transferserver.h"
#include "settings/settingsfile.h"

#include <QTemporaryDir>

// A real server in a temporary program directory, listening on a port the
// system chooses (or the one given), with everything it reports collected.
// With port 0 it picks a new port each time it listens again, so localPort()
// is read afresh for every client.
class ServerFixture
{
public:
    explicit ServerFixture(const QByteArray &port = "0")
    {
        Settings settings = SettingsFile::defaults(dir.path());
        settings[Param07] = port;
        QString error;
        if (!SettingsFile::save(dir.path(), settings, &error))
            qFatal("cannot write the settings: %s", qPrintable(error));
        QObject::connect(&server, &TransferServer::activityAdded,
            [this](const QByteArray &entry) { entries.append(entry); });
        QObject::connect(&server, &TransferServer::errorReported,
            [this](const QByteArray &message) { errors.append(message); });
        QObject::connect(&server, &TransferServer::captionChanged,
            [this](const QByteArray &caption) { captions.append(caption); });
        server.start();
    }

    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
    QString receivedPath() const { return path("app_quordel.txt"); }
    QString importPath() const { return path("quordel.txt"); }
    QString exportPath() const { return path("artwce.txt"); }
    quint16 port() const { return quint16(server.localPort()); }

    QTemporaryDir dir;
    TransferServer server { dir.path() };
    QList<QByteArray> entries;
    QList<QByteArray> errors;
    QList<QByteArray> captions;
};
