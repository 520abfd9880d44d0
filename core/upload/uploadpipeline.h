#pragma once

#include "core/handlerhost.h"
#include "core/programfiles.h"
#include "core/upload/backgroundwork.h"
#include "core/upload/postedhost.h"
#include "core/upload/uploadfinisher.h"

#include <atomic>

// The work on uploads away from the event loop, one job at a time in the
// order given, whichever session gave it: the syncs before an "OK", then the
// archive copy, the import file and the on-upload command of each upload
// acknowledged, in the order of the "OK"s. It owns the upload finisher, which
// only its jobs touch, and counts the jobs, so that the end of the program can
// say it waits for them.
class UploadPipeline
{
public:
    using Call = BackgroundWork::Call;

    // Without background work given, every job runs inline.
    UploadPipeline(HandlerHost &host, const ProgramFiles &files, BackgroundWork *work = nullptr);

    // The finisher's settings change in the order of its work: an upload
    // acknowledged before the change is finished with the settings it had.
    void setImportPath(const QString &path);
    // Days the archive keeps its copies; 0 makes none. Off until set.
    void setArchiveDays(int days);
    // Whether an on-upload command runs after each import (none until set).
    void setCommandWanted(bool wanted);
    // Whether uploads come from the sessions' own files (max-clients above 1).
    void setFromSessionFiles(bool fromSessions);
    // At start: finishes the uploads acknowledged before a stop.
    void recover();
    // The on-upload command has run for the upload of that name.
    void uploadCommandRan(const QString &name);

    // Runs job after the jobs given before it, then done on the event loop.
    // A job may use finisher() and reportFromJob().
    void run(Call job, Call done = {});
    UploadFinisher &finisher() { return m_finisher; }
    // Runs call on the event loop once every job given before it has run;
    // it is no work on uploads, and busy() does not count it.
    void afterJobs(Call call);
    // What a job tells the server, posted to the event loop.
    HandlerHost &reportFromJob() { return m_postedHost; }

    // Whether an upload is being synced or finished away from the event loop.
    bool busy() const { return m_jobs > 0; }

private:
    InlineWork m_inline;
    BackgroundWork &m_work;
    PostedHost m_postedHost;
    UploadFinisher m_finisher;     // in jobs only
    std::atomic<int> m_jobs { 0 }; // given and not done
};
