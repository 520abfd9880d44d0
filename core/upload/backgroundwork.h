#pragma once

#include <functional>

// Where the slow work around an upload's "OK" runs (the syncs, the archive
// copy, the import conversion): one job at a time, in the order given, so
// that the import file and the archive hold uploads in the order of their
// "OK"s. The server runs it on a thread of its own (WorkerThread), so that the
// event loop never stands still; tests and the fuzzer run it inline.
class BackgroundWork
{
public:
    using Call = std::function<void()>;

    virtual ~BackgroundWork() = default;

    // Runs job after every job given before it, then done (if any) on the
    // thread of the event loop.
    virtual void run(Call job, Call done = {}) = 0;
    // From a job: runs call on the thread of the event loop, in order with
    // the job's other calls and before its done.
    virtual void post(Call call) = 0;
};

// Each job at once, on the caller's thread.
class InlineWork final : public BackgroundWork
{
public:
    void run(Call job, Call done = {}) override
    {
        job();
        if (done)
            done();
    }
    void post(Call call) override { call(); }
};
