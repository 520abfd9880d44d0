#pragma once

#include "core/handlerhost.h"

#include <functional>

// What the handler of one session tells the server when several clients are
// served at once: every entry and error starts with the session's number,
// "[3] ", and the end of its sync goes to its own session.
class NumberedHost final : public HandlerHost
{
public:
    NumberedHost(HandlerHost &server, int number, std::function<void()> syncEnded)
        : m_server(server)
        , m_prefix('[' + QByteArray::number(number) + "] ")
        , m_syncEnded(std::move(syncEnded))
    {
    }

    const QByteArray &prefix() const { return m_prefix; }

    void addActivity(const QByteArray &text, ActivityKind kind = ActivityKind::Status) override
    {
        m_server.addActivity(m_prefix + text, kind);
    }
    void exportProgress(qint64 linesSent) override { m_server.exportProgress(linesSent); }
    void exportEnded() override { m_server.exportEnded(); }
    void reportError(int number, const QByteArray &description) override
    {
        m_server.reportError(number, m_prefix + description);
    }
    void importWritten(
        const QString &importPath, const QString &archivePath, const QString &uploadName) override
    {
        m_server.importWritten(importPath, archivePath, uploadName);
    }
    void syncEnded() override { m_syncEnded(); }

private:
    HandlerHost &m_server;
    const QByteArray m_prefix;
    const std::function<void()> m_syncEnded;
};
