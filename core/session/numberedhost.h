#pragma once

#include "core/handlerhost.h"

// What the handler of one session tells the server when several clients are
// served at once: every entry and error starts with the session's number,
// "[3] ", and the progress of
// its export is shown only while it is the export that started last (the
// number in `shownExport`, which every session's host shares).
class NumberedHost final : public HandlerHost
{
public:
    NumberedHost(HandlerHost &server, int number, int &shownExport)
        : m_server(server)
        , m_number(number)
        , m_shownExport(shownExport)
        , m_prefix('[' + QByteArray::number(number) + "] ")
    {
    }

    const QByteArray &prefix() const { return m_prefix; }

    void addActivity(const QByteArray &text, ActivityKind kind = ActivityKind::Status) override
    {
        m_server.addActivity(m_prefix + text, kind);
    }
    void exportStarted() override
    {
        m_shownExport = m_number;
        m_server.exportStarted();
    }
    void exportProgress(qint64 linesSent) override
    {
        if (m_shownExport == m_number)
            m_server.exportProgress(linesSent);
    }
    void exportEnded() override
    {
        if (m_shownExport == m_number)
            m_server.exportEnded();
    }
    void reportError(int number, const QByteArray &description) override
    {
        m_server.reportError(number, m_prefix + description);
    }
    void importWritten(
        const QString &importPath, const QString &archivePath, const QString &uploadName) override
    {
        m_server.importWritten(importPath, archivePath, uploadName);
    }

private:
    HandlerHost &m_server;
    const int m_number;
    int &m_shownExport;
    const QByteArray m_prefix;
};
