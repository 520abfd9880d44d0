#pragma once

#include "core/upload/backgroundwork.h"

#include <QObject>

#include <atomic>

class QThread;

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
    // given up to `milliseconds` to end. One that does not end the process
    // at once, as a kill would, rather than pull its files from under it.
    void finish(int milliseconds);

private:
    QThread *m_thread;
    QObject *m_context; // lives on m_thread: what runs there is posted to it
    std::atomic<bool> m_ending { false };
};
