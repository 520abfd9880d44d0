/*
 * Lets work off the event loop report to the host: each HandlerHost call is wrapped with copies of
 * its arguments and handed to BackgroundWork::post, which runs it on the real host on the event
 * loop's thread, in the order the calls were made.
 */
#pragma once

#include "core/handlerhost.h"
#include "core/upload/backgroundwork.h"

// The host as work off the event loop sees it: each call goes back to the
// real host on the event loop's thread, in order.
class PostedHost final : public HandlerHost
{
public:
    PostedHost(HandlerHost &host, BackgroundWork &work)
        : m_host(host)
        , m_work(work)
    {
    }

    void addActivity(const QByteArray &text, ActivityKind kind = ActivityKind::Status) override
    {
        // Captures this, so the PostedHost must outlive every call it posts; text and kind are
        // copied.
        m_work.post([this, text, kind] { m_host.addActivity(text, kind); });
    }
    void exportStarted() override
    {
        m_work.post([this] { m_host.exportStarted(); });
    }
    void exportProgress(qint64 linesSent) override
    {
        m_work.post([this, linesSent] { m_host.exportProgress(linesSent); });
    }
    void exportEnded() override
    {
        m_work.post([this] { m_host.exportEnded(); });
    }
    void reportError(int number, const QByteArray &description) override
    {
        m_work.post([this, number, description] { m_host.reportError(number, description); });
    }
    void importWritten(
        const QString &importPath, const QString &archivePath, const QString &uploadName) override
    {
        m_work.post([this, importPath, archivePath, uploadName] {
            m_host.importWritten(importPath, archivePath, uploadName);
        });
    }

private:
    // Held by reference, not owned: both the host and the work must outlive every posted call.
    HandlerHost &m_host;
    BackgroundWork &m_work;
};
