/*
 * Runs jobs one at a time on a dedicated thread by queueing each one to a context object that
 * lives there. Each done callback is queued back to this object, so it runs on the thread that
 * made the worker. Once m_ending is set by finish() or the destructor, queued jobs that have not
 * started yet are skipped and no done is posted.
 */
#include "core/upload/workerthread.h"

#include <QSemaphore>

WorkerThread::WorkerThread(QObject *parent)
    : QObject(parent)
    , m_thread(std::make_unique<QThread>())
    , m_context(new QObject)
{
    m_thread->setObjectName(QStringLiteral("uploads"));
    m_context->moveToThread(m_thread.get());
    connect(m_thread.get(), &QThread::finished, m_context, &QObject::deleteLater);
    // Running before anything is asked of it: what the thread sets up for
    // itself (its event loop's descriptors) is there from the start.
    QSemaphore started;
    // Direct connection: the lambda runs on the new thread as it starts. The constructor blocks on
    // the semaphore until then, and disconnects because the semaphore is local.
    const QMetaObject::Connection signal = connect(
        m_thread.get(), &QThread::started, m_context, [&started] { started.release(); },
        Qt::DirectConnection);
    m_thread->start();
    started.acquire();
    disconnect(signal);
}

WorkerThread::~WorkerThread()
{
    if (!m_thread)
        return;
    m_ending = true;
    m_thread->quit();
    m_thread->wait();
}

void WorkerThread::run(Call job, Call done)
{
    QMetaObject::invokeMethod(
        m_context,
        [this, job = std::move(job), done = std::move(done)] {
            if (!m_ending) {
                job();
                // m_ending is checked again, since finish() may have begun while the job ran.
                if (done && !m_ending)
                    post(done);
            }
        },
        Qt::QueuedConnection);
}

void WorkerThread::post(Call call)
{
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

bool WorkerThread::finish(int milliseconds)
{
    if (!m_thread)
        return true;
    m_ending = true;
    m_thread->quit();
    if (!m_thread->wait(QDeadlineTimer(milliseconds)))
        return false;
    // Reset only after a successful wait, so the destructor then returns at once; after a timeout
    // it still waits for the running job.
    m_thread.reset();
    return true;
}
