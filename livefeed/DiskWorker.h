#pragma once
// The work that waits on the disk, off the user-interface and capture
// threads: finishing a clip (its last frames, index, header and sync) and
// writing a snapshot. One thread runs the jobs in the order they came; each
// job's `done` then runs on the thread of the receiver given at
// construction (the UI thread). The receiver must outlive the worker (its
// owner); a `done` still queued when the receiver goes is dropped by Qt.
//
// Threads: Post from any thread; Drain and the destructor on the owner's.
// The destructor runs every job still queued (a clip is never left
// unfinished) before the thread ends; their `done` calls are dropped.
#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class DiskWorker {
public:
    explicit DiskWorker(QObject* receiver);
    ~DiskWorker();
    DiskWorker(const DiskWorker&) = delete;
    DiskWorker& operator=(const DiskWorker&) = delete;

    // job runs on the worker; then done (if any) on the receiver's thread.
    void Post(std::function<void()> job, std::function<void()> done = {});
    // Waits until every job posted before the call has run, at most ms.
    // True when they have. (Tests, and the window closing.)
    bool Drain(int ms);
    // Jobs queued or running.
    int Pending() const;

private:
    struct Job {
        std::function<void()> run;
        std::function<void()> done;
    };
    void Loop();

    QObject* const m_receiver;               // set at construction
    mutable std::mutex m_mutex;              // guards the members below
    std::condition_variable m_wake;          // the worker: a job or the end
    std::condition_variable m_idle;          // Drain: the count went down
    std::deque<Job> m_jobs;
    int m_nRunning = 0;
    unsigned long long m_nPosted = 0, m_nDone = 0;
    bool m_bStop = false;
    bool m_bDeliver = true;                  // cleared by the destructor
    std::thread m_thread;                    // last: starts once the rest is made
};
