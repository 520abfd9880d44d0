#pragma once

#include "core/upload/backgroundwork.h"

#include <QObject>

#include <QThread>

#include <atomic>
#include <memory>

// BackgroundWork on one thread of its own: jobs run there one after another,
// and what they post comes back through the event loop of the thread that
// made the worker.
class WorkerThread : public QObject, public BackgroundWork
{
    Q_OBJECT
public:
    explicit WorkerThread(QObject *parent = nullptr);
    ~WorkerThread() override;

    void run(Call job, Call done = {}) override;
    void post(Call call) override;

    // The program ends: jobs not started yet are skipped (what they would
    // have finished is finished at the next start), and the one running is
    // given up to `milliseconds` to end. False when it did not: it runs on,
    // and the program had better end at once, as a kill would, than pull its
    // files from under it (every step of the work is safe to stop at; the
    // next start finishes it). Destroying the worker then waits for the job.
    [[nodiscard]] bool finish(int milliseconds);

private:
    std::unique_ptr<QThread> m_thread;
    QObject *m_context; // lives on m_thread: what runs there is posted to it
    std::atomic<bool> m_ending { false };
};
