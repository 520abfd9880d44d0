/*
 * Forwards every setting and call to the finisher as a job on the background work, so a setting
 * changes in the same order as the uploads around it are finished. When no work is passed in, the
 * owned inline work runs each job at once. run() counts its jobs for busy(); afterJobs() does not.
 */
#include "core/upload/uploadpipeline.h"

#include <utility>

// m_work must be bound before m_postedHost and m_finisher use it, which the declaration order
// ensures.
UploadPipeline::UploadPipeline(HandlerHost &host, const ProgramFiles &files, BackgroundWork *work)
    : m_work(work ? *work : m_inline)
    , m_postedHost(host, m_work)
    , m_finisher(m_postedHost, files)
{
}

void UploadPipeline::setImportPath(const QString &path)
{
    m_work.run([this, path] { m_finisher.setImportPath(path); });
}

void UploadPipeline::setArchiveDays(int days)
{
    m_work.run([this, days] { m_finisher.setArchiveDays(days); });
}

void UploadPipeline::setCommandWanted(bool wanted)
{
    m_work.run([this, wanted] { m_finisher.setCommandWanted(wanted); });
}

void UploadPipeline::setFromSessionFiles(bool fromSessions)
{
    m_work.run([this, fromSessions] { m_finisher.setFromSessionFiles(fromSessions); });
}

void UploadPipeline::recover()
{
    run([this] { m_finisher.recover(); });
}

void UploadPipeline::uploadCommandRan(const QString &name)
{
    m_work.run([this, name] { m_finisher.commandRan(name); });
}

void UploadPipeline::afterJobs(Call call)
{
    // The empty job queues behind every earlier job, so the call runs only after they have run,
    // and it adds nothing to m_jobs.
    m_work.run([] {}, std::move(call));
}

void UploadPipeline::run(Call job, Call done)
{
    // The count rises before queueing, so busy() is true from the moment of the call, and it falls
    // on the worker right after the job, before done is posted.
    ++m_jobs;
    m_work.run(
        [this, job = std::move(job)] {
            job();
            --m_jobs;
        },
        std::move(done));
}
