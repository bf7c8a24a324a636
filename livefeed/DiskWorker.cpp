#include "livefeed/DiskWorker.h"

#include <QMetaObject>

#include <chrono>

DiskWorker::DiskWorker(QObject* receiver) : m_receiver(receiver), m_thread([this] { Loop(); }) {}

DiskWorker::~DiskWorker()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
        m_bDeliver = false;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void DiskWorker::Post(std::function<void()> job, std::function<void()> done)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back({std::move(job), std::move(done)});
        ++m_nPosted;
    }
    m_wake.notify_one();
}

bool DiskWorker::Drain(int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const unsigned long long target = m_nPosted;
    return m_idle.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_nDone >= target; });
}

int DiskWorker::Pending() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_jobs.size()) + m_nRunning;
}

void DiskWorker::Loop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_bStop || !m_jobs.empty(); });
        if (m_jobs.empty())
            return;   // stopping, and nothing left to finish
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        ++m_nRunning;
        lock.unlock();
        if (job.run)
            job.run();
        lock.lock();
        --m_nRunning;
        ++m_nDone;
        if (job.done && m_bDeliver && m_receiver)
            QMetaObject::invokeMethod(m_receiver, std::move(job.done), Qt::QueuedConnection);
        m_idle.notify_all();
    }
}
