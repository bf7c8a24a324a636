// The frame thread against a camera that sends what a broken or hostile device
// could: huge or endless parts and headers, pictures that announce an absurd
// size, pictures that are not JPEG. Memory stays bounded, the stream is let go
// and opened again, and a stream without usable pictures raises the notice.
#include "wifi_fixture.h"

#include "capture/WifiStream.h"
#include "common/ProcStatus.h"

#include <fstream>
#include <string>
#include <thread>

using namespace std::chrono;
using testwificam::Options;
using testwificam::StreamMode;

namespace {

// Resets the peak (VmHWM) to the present resident size.
bool ResetPeak()
{
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
    return bool(f);
}

struct HostileCase {
    const char* name;
    StreamMode mode;
    int goodFirst = 0;                    // proper pictures on each connection first
    long long declaredLength = 2147483647;
    bool someGood = false;                // good pictures get through
    bool notice = true;                   // so few that the operator is told
};
}  // namespace

class WifiHostileStreamTest : public WifiLinkTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(WifiHostileStreamTest, BoundedNoticedAndReopened)
{
    const HostileCase& c = GetParam();
    Options o;
    o.mode = c.mode;
    o.goodFramesFirst = c.goodFirst;
    o.declaredLength = c.declaredLength;
    o.fps = 50;
    StartCamera(o);
    host.Publish(CameraSource::Wifi);
    host.capture = std::make_unique<CWifiCapture>(&host, host.state, host.config);

    // The program's memory while live, before the camera misbehaves.
    const long baselineKb = StatusKb("VmRSS");
    ASSERT_TRUE(ResetPeak());
    ASSERT_TRUE(host.capture->Start());

    // Let go and connected again, several times over.
    ASSERT_TRUE(host.WaitFor([&] { return camera.StreamConnections() >= 4; }, 20000))
        << camera.StreamConnections();
    const long peakKb = StatusKb("VmHWM");
    RecordProperty("VmHWM_kB", std::to_string(peakKb));
    RecordProperty("baseline_kB", std::to_string(baselineKb));
    std::printf("[ %s ] VmRSS live %ld kB, VmHWM %ld kB (+%ld kB)\n", c.name, baselineKb, peakKb,
                peakKb - baselineKb);
    if (kPeakIsMeaningful) {
        EXPECT_LT(peakKb - baselineKb, 100 * 1024) << "peak " << peakKb << " kB";
    }

    // The operator is told: no usable picture.
    if (c.notice) {
        ASSERT_TRUE(host.WaitFor([&] { return !host.notices.empty(); }, 5000));
        EXPECT_TRUE(host.Get(host.notices).front());
    }
    if (c.someGood) {
        EXPECT_GE(host.Get(host.frames), c.goodFirst);
    } else {
        EXPECT_EQ(host.Get(host.frames), 0);
    }
    host.capture->RequestStop();
    ASSERT_TRUE(host.capture->WaitFinished(2000));
    EXPECT_FALSE(host.capture->IsStreamOpen());
    // The notice goes with the frame thread.
    if (!host.Get(host.notices).empty()) {
        EXPECT_FALSE(host.Get(host.notices).back());
    }
    EXPECT_TRUE(host.WaitFor([&] { return camera.OpenStreams() == 0; }, 2000));
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, WifiHostileStreamTest,
    ::testing::Values(
        HostileCase{"PartOf2147483647Bytes", StreamMode::HugePart},
        HostileCase{"PartOf2Pow31Bytes", StreamMode::HugePart, 0, 2147483648LL},
        HostileCase{"PartJustWithinTheBound", StreamMode::HugePart, 0, 8 << 20},
        HostileCase{"EmptyPart", StreamMode::HugePart, 0, 0},
        HostileCase{"PartOf20DigitBytes", StreamMode::HugePart, 0, 9223372036854775807LL},
        // pictures keep coming between the drops: no notice needed
        HostileCase{"GoodPicturesThenAHugePart", StreamMode::HugePart, 5, 2147483647, true, false},
        HostileCase{"EndlessPartHeader", StreamMode::EndlessPartHeader},
        HostileCase{"EndlessReplyHeader", StreamMode::EndlessReplyHeader},
        HostileCase{"Only16000x16000Pictures", StreamMode::Oversized},
        HostileCase{"25GoodThen16000x16000Pictures", StreamMode::Oversized, 25, 0, true},
        HostileCase{"PartsThatAreNotJpeg", StreamMode::GarbageParts},
        HostileCase{"NoHttpAtAll", StreamMode::Garbage}),
    [](const auto& info) { return std::string(info.param.name); });

// A picture announcing 16000 x 16000 comes after good ones: the picture is not
// left standing as live; the notice comes and the stream is opened again, and
// good pictures clear the notice.
TEST_F(WifiLinkTest, RefusedPicturesRaiseTheNoticeAndGoodOnesClearIt)
{
    Options o;
    o.mode = StreamMode::Oversized;
    o.goodFramesFirst = 25;
    o.fps = 50;
    StartCamera(o);
    host.Publish(CameraSource::Wifi);
    host.capture = std::make_unique<CWifiCapture>(&host, host.state, host.config);
    ASSERT_TRUE(host.capture->Start());
    // Counted as each notice came: the frame thread may drop a picture a
    // newer one replaced, and the test may look only after the reconnection.
    ASSERT_TRUE(host.WaitFor([&] { return !host.notices.empty(); }, 8000));
    EXPECT_TRUE(host.Get(host.notices)[0]);
    const long before = host.Get(host.framesAtNotice)[0];
    EXPECT_GT(before, 0);
    EXPECT_LE(before, 25);   // nothing of the refused ones reached the frame path
    EXPECT_GT(host.capture->PicturesRefused(), 0);
    // Opened again: the next connection's good pictures clear the notice.
    ASSERT_TRUE(host.WaitFor([&] { return host.notices.size() >= 2; }, 5000));
    EXPECT_EQ(host.Get(host.notices)[1], false);
    EXPECT_GE(host.capture->Reopens(), 1);
    EXPECT_GT(host.Get(host.framesAtNotice)[1], before);
}

// A stall raises the notice after the read time-out and pictures that come
// back clear it; the live screen is announced once.
TEST_F(WifiLinkTest, AStallRaisesTheNoticeUntilPicturesReturn)
{
    Options o;
    StartCamera(o);
    host.Publish(CameraSource::Wifi);
    host.capture = std::make_unique<CWifiCapture>(&host, host.state, host.config);
    ASSERT_TRUE(host.capture->Start());
    ASSERT_TRUE(host.WaitFor([&] { return host.frames >= 3; }, 4000));
    EXPECT_TRUE(host.Get(host.notices).empty());
    o.stalled = true;
    camera.SetOptions(o);
    ASSERT_TRUE(host.WaitFor([&] { return !host.notices.empty(); }, 5000));
    EXPECT_EQ(host.Get(host.notices), std::vector<bool>{true});
    const long frames = host.Get(host.frames);
    o.stalled = false;
    camera.SetOptions(o);
    ASSERT_TRUE(host.WaitFor([&] { return host.notices.size() >= 2; }, 5000));
    EXPECT_EQ(host.Get(host.notices), (std::vector<bool>{true, false}));
    EXPECT_GT(host.Get(host.frames), frames);
    EXPECT_EQ(host.Get(host.streamRunning), 1);
}

// Parts without Content-Length are read up to the next boundary.
TEST_F(WifiLinkTest, PartsWithoutALengthAreReadToTheBoundary)
{
    Options o;
    o.mode = StreamMode::NoLength;
    StartCamera(o);
    host.Publish(CameraSource::Wifi);
    host.capture = std::make_unique<CWifiCapture>(&host, host.state, host.config);
    ASSERT_TRUE(host.capture->Start());
    ASSERT_TRUE(host.WaitFor([&] { return host.frames >= 5; }, 4000));
    EXPECT_EQ(host.Get(host.sizes), (std::set<std::pair<int, int>>{{640, 480}}));
    EXPECT_TRUE(host.Get(host.notices).empty());
}
