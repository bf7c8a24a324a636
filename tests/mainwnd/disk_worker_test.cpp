// The worker that takes the disk's waits off the UI and capture threads: a
// job held up (a disk that does not answer) holds up nobody who posts; jobs
// run in order, their results come back on the UI thread, and nothing
// queued is lost when the worker goes.
#include "common/Wait.h"
#include "livefeed/DiskWorker.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

TEST(DiskWorker, AHeldJobHoldsUpNoPosterAndResultsComeInOrderOnTheUiThread)
{
    QObject receiver;
    DiskWorker worker(&receiver);
    std::promise<void> diskAnswers;
    std::shared_future<void> gate = diskAnswers.get_future().share();
    std::vector<int> ran, done;
    std::mutex ranMutex;
    std::atomic<int> offUi{0};
    // The first job waits for the "disk"; posts from the UI thread and a
    // capture thread return at once all the same.
    worker.Post([&] { gate.wait(); std::lock_guard<std::mutex> l(ranMutex); ran.push_back(0); },
                [&] { done.push_back(0); });
    for (int i = 1; i < 4; ++i)
        worker.Post([&, i] {
            offUi += QThread::currentThread() != receiver.thread();
            std::lock_guard<std::mutex> l(ranMutex);
            ran.push_back(i);
        }, [&, i] {
            EXPECT_EQ(QThread::currentThread(), receiver.thread());
            done.push_back(i);
        });
    std::thread capture([&] { worker.Post([&] { std::lock_guard<std::mutex> l(ranMutex); ran.push_back(4); }); });
    capture.join();
    // every post returned while the first job still waits
    EXPECT_EQ(worker.Pending(), 5);
    EXPECT_FALSE(worker.Drain(20)) << "drained while the disk holds the first job";

    diskAnswers.set_value();
    ASSERT_TRUE(worker.Drain(5000));
    EXPECT_EQ(worker.Pending(), 0);
    {
        std::lock_guard<std::mutex> l(ranMutex);
        EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
    }
    EXPECT_EQ(offUi.load(), 3);
    ASSERT_TRUE(WaitFor([&] { return done.size() == 4; }, 5000));
    EXPECT_EQ(done, (std::vector<int>{0, 1, 2, 3}));
}

TEST(DiskWorker, GoingAwayFinishesWhatIsQueued)
{
    auto* receiver = new QObject;
    std::atomic<int> ran{0};
    int done = 0;
    {
        DiskWorker worker(receiver);
        std::promise<void> diskAnswers;
        std::shared_future<void> gate = diskAnswers.get_future().share();
        worker.Post([&] { gate.wait(); ++ran; }, [&] { ++done; });
        for (int i = 0; i < 3; ++i)
            worker.Post([&] { ++ran; }, [&] { ++done; });
        diskAnswers.set_value();
    }   // the clip being finished is finished, not cut off
    EXPECT_EQ(ran.load(), 4);
    // Results for a receiver that went are not delivered.
    delete receiver;
    QCoreApplication::processEvents();
    EXPECT_EQ(done, 0);
}
