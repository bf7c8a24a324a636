// Accepted cameras, Device.ini [usb], and the V4L2 path on a machine that
// has no camera (no udev here: the monitor finds nothing).
#include "app/QuorvelApp.h"
#include "capture/DeviceConfig.h"
#include "capture/SimCamera.h"
#include "capture/UsbCamera.h"
#include "common/TestHome.h"

#include <QFile>
#include <opencv2/imgcodecs.hpp>
#include "usb_fixture.h"
#include <gtest/gtest.h>
#include <memory>

namespace {

void WriteDeviceIni(const TestHome& home, const QByteArray& text)
{
    CQuorvelApp::ResetProgramFolderForTests();
    QFile f(home.file("Device.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

TEST(UsbAccepted, ProductIdTable)
{
    const QStringList table = {"3d21", "abcd", "", "0042"};
    struct { const char* name; bool ok; } cases[] = {
        {"usb#vid_1234&pid_3d21#/dev/video0", true},
        {"usb#vid_1234&pid_ABCD#/dev/video0", true},        // case does not matter
        {"usb#vid_1234&pid_abcd#/dev/video0", true},
        {"usb#vid_1234&pid_3d2#/dev/video0", false},        // the '#' is the fourth character
        {"usb#vid_1234&pid_9999#/dev/video0", false},
        {"usb#vid_1234#/dev/video0", false},                // no "pid"
        {"usb3d21", true},                                  // no "pid": the text after position 3
        {"", false},
        {"pid_", false},
        {"pid_0042", true},
        {"usb#vid_1234&pidX0042&pid_9999", true},           // the first "pid" counts, any separator
        {"usb#vid_3d21&pid_1111#/dev/video0", false},       // a vendor id is no product id
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsAcceptedCamera(c.name, table), c.ok) << c.name;
    EXPECT_FALSE(IsAcceptedCamera("pid_", QStringList{""}));   // empty entries never match
}

TEST(UsbAccepted, DeviceIniAndDefaults)
{
    TestHome home(false);
    CQuorvelApp::ResetProgramFolderForTests();
    EXPECT_EQ(ReadUsbConfig().productIds, kDefaultProductIds);
    EXPECT_FALSE(ReadUsbConfig().simulated);
    EXPECT_TRUE(IsAcceptedCamera("usb#vid_0000&pid_" + kDefaultProductIds[0] + "#/dev/video3"));

    WriteDeviceIni(home, "[usb]\nProductIds= 1A2B , zz, 12345, 0c0c,1a2b\nSimulated=1\n");
    const UsbDeviceConfig cfg = ReadUsbConfig();
    EXPECT_EQ(cfg.productIds, (QStringList{"1a2b", "0c0c"}));
    EXPECT_TRUE(cfg.simulated);
    EXPECT_TRUE(IsAcceptedCamera("usb#vid_1111&pid_0C0C#/dev/video0"));
    EXPECT_FALSE(IsAcceptedCamera("usb#vid_1111&pid_" + kDefaultProductIds[0] + "#/dev/video0"));

    WriteDeviceIni(home, "[usb]\nProductIds=nonsense\n");
    EXPECT_EQ(ReadUsbConfig().productIds, kDefaultProductIds);
    CQuorvelApp::ResetProgramFolderForTests();
}

TEST(UsbV4l2, FindsNothingCleanly)
{
    TestHome home(false);
    CQuorvelApp::ResetProgramFolderForTests();
    const std::vector<CameraEntry> none = EnumerateCameras();
    for (const CameraEntry& e : none)   // a developer machine may have a real one
        EXPECT_FALSE(SimCamera::IsSimDisplayName(e.displayName));

    WriteDeviceIni(home, "[usb]\nSimulated=1\n");
    const std::vector<CameraEntry> list = EnumerateCameras();
    ASSERT_EQ(list.size(), none.size() + 1);
    EXPECT_TRUE(SimCamera::IsSimDisplayName(list.back().displayName));
    EXPECT_TRUE(IsAcceptedCamera(list.back().displayName));

    // names that bind nothing
    for (const char* name : {"", "usb#vid_1234&pid_3d21#/dev/video99", "usb#vid_1234&pid_3d21#/etc/passwd",
                             "usb#vid_1234&pid_3d21#/dev/video0; rm -rf /", "usb#vid_1234&pid_3d21"}) {
        EXPECT_EQ(CreateCamera(nullptr, nullptr, CameraEntry{name, "x"}, CUsbCamera::kNotifyMsg, nullptr), nullptr) << name;
    }

    // the device watch starts and stops without devices
    struct NullHost : CaptureHost {
        bool IsFreezeRequested() override { return false; }
        void ClearFreezeRequest() override {}
        void StoreFrozenFrame(const cv::Mat&) override {}
        bool IsRecording() override { return false; }
        bool IsRulerShown() override { return false; }
        bool IsSnapRequested() override { return false; }
        bool IsLive() override { return true; }
        bool IsComparePenActive() override { return false; }
        void ProcessFrame(cv::Mat*) override {}
        void TakeSnapshot(cv::Mat*, int, int) override {}
        void OnShutterButton() override {}
        void OnCameraDeviceChange(bool, const CameraEntry&) override {}
        void OnCaptureError(int, const QString&) override {}
    } host;
    StartDeviceWatch(&host);
    StopDeviceWatch();
    StopDeviceWatch();
    CQuorvelApp::ResetProgramFolderForTests();
}

// Only a sample whose JPEG header has the negotiated size is decoded: a
// header claiming another size (a broken or hostile camera) allocates
// nothing and gives no frame.
TEST(UsbSamples, OnlyJpegsOfTheNegotiatedSizeAreDecoded)
{
    EventHost host;
    host.recording = 1;   // every decoded sample reaches ProcessFrame
    const CaptureSize size{1280, 720};
    auto cam = CreateCamera(&host, nullptr, CameraEntry{SimCamera::DisplayName(), "sim"},
                            CUsbCamera::kNotifyMsg, &size);
    ASSERT_NE(cam, nullptr);
    auto jpeg = [](int w, int h) {
        cv::Mat pic(h, w, CV_8UC3);
        SimCamera::RenderPicture(pic, 0);
        std::vector<uchar> out;
        cv::imencode(".jpg", pic, out);
        return out;
    };
    const std::vector<uchar> good = jpeg(1280, 720);
    std::vector<uchar> huge = good;   // the frame header forged to 65535 x 65535
    for (size_t i = 2; i + 9 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = huge[i + 6] = huge[i + 7] = huge[i + 8] = 0xFF;
            break;
        }
    struct Case {
        const char* what;
        std::vector<uchar> bytes;
        bool frame;
    } cases[] = {
        {"1280 x 720 as negotiated", good, true},
        {"640 x 480 while 1280 x 720 runs", jpeg(640, 480), false},
        {"header claims 65535 x 65535", huge, false},
        {"cut before its frame header", std::vector<uchar>(good.begin(), good.begin() + 20), false},
        {"not a JPEG", std::vector<uchar>(5000, 0x55), false},
        {"empty", {}, false},
    };
    for (const Case& c : cases) {
        const int frames = host.frames.load();
        const quint64 skipped = cam->SamplesSkipped();
        cam->m_callback.BufferCB(0, c.bytes.data(), long(c.bytes.size()));
        EXPECT_EQ(host.frames.load() - frames, c.frame ? 1 : 0) << c.what;
        EXPECT_EQ(cam->SamplesSkipped() > skipped, !c.frame) << c.what;
    }
    cam.reset();
}

TEST(UsbSamples, TheLivePictureIsOfferedFullSizeOnlyWhenTheHostWantsIt)
{
    // The preview path (no clip, no ruler): the sample is decoded for the
    // best frame only when asked, and the offer is the camera's full frame.
    struct OfferHost : EventHost {
        bool WantsFrame() override { return wants.load(); }
        void OfferFrame(const cv::Mat& f) override
        {
            ++offers;
            size = f.size();
        }
        std::atomic<bool> wants{false};
        std::atomic<int> offers{0};
        cv::Size size;
    } host;
    const CaptureSize size{1280, 720};
    auto cam = CreateCamera(&host, nullptr, CameraEntry{SimCamera::DisplayName(), "sim"},
                            CUsbCamera::kNotifyMsg, &size);
    ASSERT_NE(cam, nullptr);
    cv::Mat pic(720, 1280, CV_8UC3);
    SimCamera::RenderPicture(pic, 0);
    std::vector<uchar> good;
    cv::imencode(".jpg", pic, good);
    const std::vector<uchar> bad(5000, 0x55);
    struct Case {
        const char* what;
        bool wants;
        const std::vector<uchar>* bytes;
        int offers;
    } cases[] = {{"not wanted", false, &good, 0}, {"wanted", true, &good, 1}, {"wanted, not a JPEG", true, &bad, 0}};
    for (const Case& c : cases) {
        host.wants = c.wants;
        const int before = host.offers.load();
        cam->m_callback.BufferCB(0, c.bytes->data(), long(c.bytes->size()));
        EXPECT_EQ(host.offers.load() - before, c.offers) << c.what;
    }
    EXPECT_EQ(host.size, cv::Size(1280, 720));
    cam.reset();
}


// One damaged sample (a quantisation table index no decoder knows) costs
// that sample only: the next good ones reach the frame path and the best
// frame again, on the same streaming thread.
TEST(UsbSamples, ADamagedSampleCostsThatSampleOnly)
{
    struct OfferHost : EventHost {
        bool WantsFrame() override { return true; }
        void OfferFrame(const cv::Mat&) override { ++offers; }
        std::atomic<int> offers{0};
    } host;
    host.recording = 1;
    const CaptureSize size{640, 480};
    auto cam = CreateCamera(&host, nullptr, CameraEntry{SimCamera::DisplayName(), "sim"},
                            CUsbCamera::kNotifyMsg, &size);
    ASSERT_NE(cam, nullptr);
    cv::Mat pic(480, 640, CV_8UC3);
    SimCamera::RenderPicture(pic, 0);
    std::vector<uchar> good;
    cv::imencode(".jpg", pic, good);
    std::vector<uchar> bad = good;
    for (size_t i = 2; i + 4 < bad.size(); i += 2 + ((size_t(bad[i + 2]) << 8) | bad[i + 3]))
        if (bad[i] == 0xFF && bad[i + 1] == 0xDB) {
            bad[i + 4] = 0x0F;   // table index 15
            break;
        }
    const std::vector<uchar>* samples[] = {&good, &bad, &good, &bad, &good, &good};
    int goods = 0;
    for (const auto* s : samples) {
        cam->m_callback.BufferCB(0, s->data(), long(s->size()));
        goods += s == &good;
        EXPECT_EQ(host.frames.load(), goods);
        EXPECT_EQ(host.offers.load(), goods);
    }
    EXPECT_EQ(cam->SamplesSkipped(), 2u);
    cam.reset();
}

} // namespace
