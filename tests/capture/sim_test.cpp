// The sample path driven by the simulated camera through a real GStreamer
// pipeline, with a host that records what reaches it.
#include "common/Wait.h"
#include "app/QuorvelApp.h"
#include "view/FramePane.h"
#include "capture/SimCamera.h"
#include "capture/UsbCamera.h"
#include "sim_hooks.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <thread>

namespace {

enum class Call { Frozen, Frame, Clock, SnapLive, SnapPaused, Shutter };

class TestHost : public CaptureHost {
public:
    std::atomic<int> freeze{0}, recording{0}, ruler{0}, snap{0}, live{1}, pen{0};
    std::atomic<int> shutterOffUi{0};

    bool IsFreezeRequested() override { return freeze; }
    void ClearFreezeRequest() override { freeze = 0; }
    void StoreFrozenFrame(const cv::Mat& f) override { Record(Call::Frozen, f.size()); }
    bool IsRecording() override { return recording; }
    bool IsRulerShown() override { return ruler; }
    bool IsSnapRequested() override { return snap; }
    bool IsLive() override { return live; }
    bool IsComparePenActive() override { return pen; }
    void ProcessFrame(cv::Mat* f) override
    {
        if (f) {
            EXPECT_EQ(f->type(), CV_8UC3);
            f->setTo(cv::Scalar(1, 2, 3));   // drawing in place is allowed
        }
        Record(f ? Call::Frame : Call::Clock, f ? f->size() : cv::Size());
    }
    void TakeSnapshot(cv::Mat* p, int w, int h) override
    {
        snap = 0;
        Record(p ? Call::SnapLive : Call::SnapPaused, p ? p->size() : cv::Size(w, h));
    }
    void OnShutterButton() override
    {
        if (QThread::currentThread() != qApp->thread())
            ++shutterOffUi;
        Record(Call::Shutter, {});
    }
    void OnCameraDeviceChange(bool, const CameraEntry&) override {}
    void OnCaptureError(int, const QString&) override { ++errors; }
    std::atomic<int> errors{0};

    void Reset()
    {
        std::lock_guard<std::mutex> l(m);
        calls.clear();
        sizes.clear();
    }
    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> l(m);
        return calls;
    }
    std::vector<cv::Size> Sizes()
    {
        std::lock_guard<std::mutex> l(m);
        return sizes;
    }
    cv::Size LastSize()
    {
        std::lock_guard<std::mutex> l(m);
        return sizes.empty() ? cv::Size() : sizes.back();
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> l(m);
        return calls.size();
    }

private:
    void Record(Call c, cv::Size s)
    {
        std::lock_guard<std::mutex> l(m);
        calls.push_back(c);
        sizes.push_back(s);
    }
    std::mutex m;
    std::vector<Call> calls;
    std::vector<cv::Size> sizes;
};

std::unique_ptr<CUsbCamera> OpenSim(TestHost* host, FramePane* pane, const CaptureSize* size)
{
    auto cam = CreateCamera(host, pane, CameraEntry{SimCamera::DisplayName(), SimCamera::FriendlyName()},
                            CUsbCamera::kNotifyMsg, size);
    EXPECT_NE(cam, nullptr);
    if (cam) {
        EXPECT_EQ(cam->StartCamera(), 0);
    }
    return cam;
}

class SimPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        cam = OpenSim(&host, nullptr, nullptr);
        ASSERT_NE(cam, nullptr);
    }
    void TearDown() override
    {
        if (cam)
            cam.reset();
        QApplication::processEvents();
    }
    // Waits until the sample that may have read the old flags is done:
    // samples are served one at a time, so the next one starting means it is.
    void Settle()
    {
        const quint64 seen = cam->SamplesSeen();
        EXPECT_TRUE(WaitFor([&] { return cam->SamplesSeen() >= seen + 1; }));
    }
    // Let samples of the old flags pass, then collect some under the new.
    std::vector<Call> Collect(size_t n = 4)
    {
        Settle();
        host.Reset();
        EXPECT_TRUE(WaitFor([&] { return host.Count() >= n; }));
        return host.Calls();
    }
    TestHost host;
    std::unique_ptr<CUsbCamera> cam;
};

TEST_F(SimPath, CasesInTheirOrder)
{
    int w = 0, h = 0;
    cam->GetFrameSize(w, h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);

    struct Case {
        const char* what;
        int recording, ruler, snap, live, pen;
        Call expect;
    } cases[] = {
        {"nothing needs frames: clock only", 0, 0, 0, 1, 0, Call::Clock},
        {"recording", 1, 0, 0, 1, 0, Call::Frame},
        {"ruler before a snapshot", 0, 1, 1, 1, 0, Call::Frame},
        {"recording before pen", 1, 0, 0, 1, 1, Call::Frame},
        {"compare pen", 0, 0, 0, 1, 1, Call::Frame},
    };
    for (const Case& c : cases) {
        host.recording = c.recording;
        host.ruler = c.ruler;
        host.snap = c.snap;
        host.live = c.live;
        host.pen = c.pen;
        for (Call got : Collect())
            EXPECT_EQ(int(got), int(c.expect)) << c.what;
        EXPECT_EQ(host.LastSize(), c.expect == Call::Frame ? cv::Size(1280, 720) : cv::Size()) << c.what;
    }
    host.recording = host.ruler = host.pen = 0;

    // a snapshot is served once, then the clock again
    for (int live : {1, 0}) {
        host.live = live;
        Settle();
        host.Reset();
        host.snap = 1;
        ASSERT_TRUE(WaitFor([&] { return host.Count() >= 3; }));
        const std::vector<Call> calls = host.Calls();
        const Call want = live ? Call::SnapLive : Call::SnapPaused;
        EXPECT_EQ(std::count(calls.begin(), calls.end(), want), 1) << live;
        EXPECT_EQ(std::count(calls.begin(), calls.end(), Call::Clock), long(calls.size()) - 1) << live;
    }

    // a freeze request wins over everything and is served once
    host.live = 1;
    host.recording = 1;
    Settle();
    host.Reset();
    host.freeze = 1;
    ASSERT_TRUE(WaitFor([&] { return host.Count() >= 3; }));
    const std::vector<Call> calls = host.Calls();
    // Only a sample already under way when it was asked for comes first.
    const auto frozen = std::find(calls.begin(), calls.end(), Call::Frozen);
    ASSERT_NE(frozen, calls.end());
    EXPECT_LE(frozen - calls.begin(), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), Call::Frozen), 1);
    EXPECT_FALSE(cam->IsPreviewVisible());
}

TEST_F(SimPath, SamplesThatAreNotJpegAreSkipped)
{
    host.recording = 1;
    Collect(2);
    const quint64 skipped = cam->SamplesSkipped();
    const size_t before = host.Count();
    ASSERT_TRUE(SimCameraTestAccess::InjectGarbage(*cam->Simulator(), 5));
    ASSERT_TRUE(WaitFor([&] { return cam->SamplesSkipped() >= skipped + 5; }));
    // frames still flow afterwards, and no garbage sample reached the host
    host.Reset();
    ASSERT_TRUE(WaitFor([&] { return host.Count() >= 3; }));
    for (Call c : host.Calls())
        EXPECT_EQ(int(c), int(Call::Frame));
    EXPECT_GE(before, 2u);

    // a pause asked for during garbage is served by the next good sample
    host.recording = 0;
    ASSERT_TRUE(SimCameraTestAccess::InjectGarbage(*cam->Simulator(), 3));
    host.Reset();
    host.freeze = 1;
    ASSERT_TRUE(WaitFor([&] { return host.freeze == 0; }));
    const std::vector<Call> calls = host.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), Call::Frozen), 1);
}

TEST_F(SimPath, ShutterButtonReachesTheUiThread)
{
    host.Reset();
    cam->Simulator()->PressShutter();
    ASSERT_TRUE(WaitFor([&] {
        auto c = host.Calls();
        return std::count(c.begin(), c.end(), Call::Shutter) == 1;
    }));
    EXPECT_EQ(host.shutterOffUi, 0);
}

TEST_F(SimPath, PreviewGoesToTheAttachedPaneReducedWhenSmall)
{
    FramePane big, small;
    big.resize(1280, 720);
    big.show();
    small.resize(320, 240);
    small.show();
    QApplication::processEvents();
    cam->AttachPreview(&big);
    ASSERT_TRUE(WaitFor([&] { return big.PostCount() >= 2; }));
    EXPECT_EQ(big.Latest().size(), QSize(1280, 720));
    cam->AttachPreview(&small);
    ASSERT_TRUE(WaitFor([&] { return small.PostCount() >= 2; }));
    EXPECT_EQ(small.PostedSize(), QSize(640, 360));   // half-size decoding
    EXPECT_EQ(small.Latest().size(), QSize(320, 240));  // shown 1:1 by the pane
    // the picture is the camera's, not what the frame path drew on it
    host.recording = 1;
    Collect(2);
    const QImage shown = small.Latest();
    EXPECT_NE(shown.pixel(shown.width() / 2, shown.height() / 2), qRgb(3, 2, 1));
    cam->ShowPreview(false);
    const quint64 posted = small.PostCount();
    const quint64 seen = cam->SamplesSeen();
    ASSERT_TRUE(WaitFor([&] { return cam->SamplesSeen() >= seen + 5; }));
    EXPECT_EQ(small.PostCount(), posted);
    cam->AttachPreview(nullptr);
}

// A frame path that falls behind must not make the simulated head queue
// pictures without end: a real camera drops what is not taken.
TEST(SimQueue, StalledFramePathQueuesNoMoreThanAFewPictures)
{
    struct GatedHost : TestHost {
        std::mutex gm;
        std::condition_variable gcv;
        bool open = false, entered = false;
        void ProcessFrame(cv::Mat* f) override
        {
            std::unique_lock<std::mutex> l(gm);
            entered = true;
            gcv.notify_all();
            gcv.wait_for(l, std::chrono::seconds(20), [&] { return open; });
            l.unlock();
            TestHost::ProcessFrame(f);
        }
        void Open()
        {
            std::lock_guard<std::mutex> l(gm);
            open = true;
            gcv.notify_all();
        }
    } host;
    host.recording = 1;
    std::unique_ptr<CUsbCamera> cam = OpenSim(&host, nullptr, nullptr);
    ASSERT_NE(cam, nullptr);
    {
        std::unique_lock<std::mutex> l(host.gm);
        ASSERT_TRUE(host.gcv.wait_for(l, std::chrono::seconds(10), [&] { return host.entered; }));
    }
    // The streaming thread is held inside the frame path; the head goes on.
    const quint64 pushed = cam->Simulator()->FramesPushed();
    EXPECT_TRUE(WaitFor([&] { return cam->Simulator()->FramesPushed() >= pushed + 15; }, 10000));
    EXPECT_LE(cam->Simulator()->QueuedFrames(), 2u);
    host.Open();
    cam.reset();
    QApplication::processEvents();
}

// The window shows the preview again (Back, Play) while the sample that
// serves its pause is still being handled: that sample must not hide the
// preview afterwards, or the picture stays frozen with the camera running.
TEST(SimFreeze, AResumeDuringTheFrozenSampleKeepsThePreview)
{
    struct HeldHost : TestHost {
        std::mutex hm;
        std::condition_variable hcv;
        bool holding = false, release = false;
        void StoreFrozenFrame(const cv::Mat& f) override
        {
            std::unique_lock<std::mutex> l(hm);
            holding = true;
            hcv.notify_all();
            hcv.wait_for(l, std::chrono::seconds(20), [&] { return release; });
            l.unlock();
            TestHost::StoreFrozenFrame(f);
        }
    } host;
    FramePane pane;
    pane.resize(640, 360);
    pane.show();
    std::unique_ptr<CUsbCamera> cam = OpenSim(&host, &pane, nullptr);
    ASSERT_NE(cam, nullptr);
    ASSERT_TRUE(WaitFor([&] { return pane.PostCount() >= 2; }));
    // pause, as the window does it
    host.freeze = 1;
    cam->ShowPreview(false);
    {
        std::unique_lock<std::mutex> l(host.hm);
        ASSERT_TRUE(host.hcv.wait_for(l, std::chrono::seconds(10), [&] { return host.holding; }));
    }
    // resume while that sample is held
    host.freeze = 0;
    cam->AttachPreview(&pane);
    {
        std::lock_guard<std::mutex> l(host.hm);
        host.release = true;
        host.hcv.notify_all();
    }
    const quint64 seen = cam->SamplesSeen();
    ASSERT_TRUE(WaitFor([&] { return cam->SamplesSeen() >= seen + 2; }));
    EXPECT_TRUE(cam->IsPreviewVisible());
    const quint64 posted = pane.PostCount();
    EXPECT_TRUE(WaitFor([&] { return pane.PostCount() >= posted + 2; }));
    cam.reset();
    QApplication::processEvents();
}

// The compare window closes its pane right after the preview went back to
// the main pane: once AttachPreview returned, the old pane is left alone.
TEST_F(SimPath, APaneLetGoGetsNoMorePictures)
{
    FramePane next;
    next.resize(640, 360);
    next.show();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto old = std::make_unique<FramePane>();
        old->resize(640, 360);
        old->show();
        QApplication::processEvents();
        cam->AttachPreview(old.get());
        ASSERT_TRUE(WaitFor([&] { return old->PostCount() >= 1; }));
        // Switch just as a sample arrives, when its preview is being made.
        const quint64 seen = cam->SamplesSeen();
        QElapsedTimer t;
        t.start();
        while (cam->SamplesSeen() == seen && t.elapsed() < 5000) {
        }
        cam->AttachPreview(&next);
        const quint64 posted = old->PostCount();
        const quint64 nextPosted = next.PostCount();
        ASSERT_TRUE(WaitFor([&] { return next.PostCount() >= nextPosted + 2; }));
        EXPECT_EQ(old->PostCount(), posted);
        old.reset();
    }
    cam->AttachPreview(nullptr);
}

TEST_F(SimPath, FormatsOfTheSimulatedHead)
{
    CaptureFormat table[kMaxCaptureFormats];
    int count = -1;
    EXPECT_EQ(cam->GetFormats(table, count), 0);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(table[0].name, "MJPG");
    EXPECT_EQ(table[2].name, "YUY2");
}

// The resolution change: once the old camera is destroyed no sample of it
// reaches the host, and the new camera delivers the new size.
TEST(SimReopen, ReopenAtAnotherSize)
{
    TestHost host;
    FramePane pane;
    pane.resize(640, 480);
    pane.show();
    std::unique_ptr<CUsbCamera> cam = OpenSim(&host, &pane, nullptr);
    ASSERT_NE(cam, nullptr);
    host.recording = 1;
    ASSERT_TRUE(WaitFor([&] { return host.Count() >= 3; }));
    EXPECT_EQ(host.LastSize(), cv::Size(1280, 720));

    cam.reset();
    host.Reset();
    const CaptureSize vga{640, 480};
    cam = OpenSim(&host, &pane, &vga);
    ASSERT_NE(cam, nullptr);
    int w = 0, h = 0;
    cam->GetFrameSize(w, h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    auto frames = [&] {
        const auto c = host.Calls();
        return std::count(c.begin(), c.end(), Call::Frame);
    };
    ASSERT_TRUE(WaitFor([&] { return frames() >= 3; }));
    const std::vector<Call> calls = host.Calls();
    const std::vector<cv::Size> sizes = host.Sizes();
    for (size_t i = 0; i < calls.size() && i < sizes.size(); ++i) {
        if (calls[i] == Call::Frame) {
            EXPECT_EQ(sizes[i], cv::Size(640, 480)) << i;
        }
    }
    EXPECT_EQ(std::count(calls.begin(), calls.end(), Call::Shutter), 0);
    cam.reset();
    QApplication::processEvents();
}

} // namespace
