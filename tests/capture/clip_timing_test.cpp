// Clips recorded from the real cameras (the simulated USB camera through
// GStreamer, the test Wi-Fi camera over loopback HTTP) at the rate they
// deliver, and a clip whose process was killed: each plays in ffprobe,
// ffmpeg and libvlc as long as it took to record, whatever rate the
// recording started with.
#include "capture/Encoder.h"
#include "capture/FrameImage.h"
#include "capture/SimCamera.h"
#include "capture/UsbCamera.h"
#include "common/ClipProbe.h"
#include "common/VlcPlay.h"
#include "livefeed/Snapshot.h"
#include "usb_fixture.h"
#include "wifi_fixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The recording half of the frame path: every frame the camera delivers
// goes to the encoder, opened with the rate of the size table.
class Recorder {
public:
    bool Open(const QString& path, int width, int height)
    {
        const std::u16string wide(reinterpret_cast<const char16_t*>(path.utf16()), size_t(path.size()));
        EncoderParams p;
        p.path = wide.c_str();
        p.width = width;
        p.height = height;
        p.fps = snapshot::ClipRate(width);
        const bool ok = m_enc.Open(&p, 0) == 0;
        m_opened = Clock::now();   // the recording runs from here
        return ok;
    }
    // On the frame thread.
    void Frame(const cv::Mat& f)
    {
        int count = 0;
        if (size_t(f.step[0]) == size_t(FrameStride(f.cols)))
            m_enc.EncodeFrame(f.data, &count);
        else
            m_enc.EncodeFrame(CopyToFrameImage(f).data, &count);
    }
    // The stop pressed: no frame is handed over after this. The time from
    // the start.
    double Stopped() const { return SecondsSince(m_opened); }
    void Close() { EXPECT_EQ(m_enc.Close(), 0) << m_enc.ErrorText().toStdString(); }
    const CEncoder& Encoder() const { return m_enc; }

private:
    CEncoder m_enc;
    Clock::time_point m_opened;
};

// Each player's length of the clip is within 2 % of the time its pictures
// took to record: recorded(n) for the first n pictures. ffprobe goes by the
// header's count, ffmpeg by the pictures it decodes, libvlc by those
// pictures at the rate it reads from the track.
template <class RecordedFor>
void ExpectPlaysAsLongAsRecorded(const QString& path, int headerFrames, RecordedFor recordedFor)
{
    const ClipLengths l = ProbeClipLengths(path);
    const double vlcRate = VlcTrackRate(path);
    ASSERT_GT(l.ffmpegFrames, 0);
    ASSERT_GT(vlcRate, 0);
    const double vlc = l.ffmpegFrames / vlcRate;
    const double header = recordedFor(headerFrames), decoded = recordedFor(l.ffmpegFrames);
    std::printf("%s: ffprobe %.3f s for the header's %d pictures, recorded in %.3f s; ffmpeg %.3f s and libvlc "
                "%.3f s (%.3f fps) for the %d decoded, recorded in %.3f s\n",
                qPrintable(QFileInfo(path).fileName()), l.ffprobe, headerFrames, header, l.ffmpeg, vlc, vlcRate,
                l.ffmpegFrames, decoded);
    EXPECT_NEAR(l.ffprobe, header, 0.02 * header) << "ffprobe";
    EXPECT_NEAR(l.ffmpeg, decoded, 0.02 * decoded) << "ffmpeg";
    EXPECT_NEAR(vlc, decoded, 0.02 * decoded) << "libvlc";
}

// A whole clip: every picture is in it, and they took the time from the
// start to the stop.
void ExpectPlaysAsLongAsRecorded(const QString& path, const CEncoder& enc, double recorded)
{
    const int frames = int(enc.FramesWritten());
    ExpectPlaysAsLongAsRecorded(path, frames, [&](int n) {
        EXPECT_EQ(n, frames);
        return recorded;
    });
}

// Long enough that the gap of up to one frame at either end stays within 2 %.
constexpr double kRecordSeconds = 4.0;

// The simulated camera started for host, every sample through the frame
// path, its pictures coming; null when it does not run.
std::unique_ptr<CUsbCamera> StartSimulatedCamera(EventHost& host)
{
    host.recording = 1;
    auto cam = CreateCamera(&host, nullptr, CameraEntry{SimCamera::DisplayName(), SimCamera::FriendlyName()},
                            CUsbCamera::kNotifyMsg, nullptr);
    if (!cam)
        return nullptr;
    if (cam->StartCamera() != 0 || !WaitFor([&] { return host.frames.load() >= 3; })) {
        cam.reset();
        return nullptr;
    }
    return cam;
}

class SimHost : public EventHost {
public:
    void ProcessFrame(cv::Mat* f) override
    {
        EventHost::ProcessFrame(f);
        if (Recorder* r = recorder.load(); f && r)
            r->Frame(*f);
    }
    std::atomic<Recorder*> recorder{nullptr};
};

}  // namespace

TEST(ClipTiming, TheSimulatedCameraPlaysAsLongAsItWasRecorded)
{
    QTemporaryDir dir;
    SimHost host;
    std::unique_ptr<CUsbCamera> cam = StartSimulatedCamera(host);
    ASSERT_NE(cam, nullptr);
    Recorder rec;
    const QString path = dir.filePath("sim.avi");
    ASSERT_TRUE(rec.Open(path, 1280, 720));
    host.recorder = &rec;
    const Clock::time_point t0 = Clock::now();
    ASSERT_TRUE(WaitFor([&] { return SecondsSince(t0) >= kRecordSeconds; }, 10000));
    host.recorder = nullptr;
    const double recorded = rec.Stopped();
    cam.reset();   // waits for a sample being handed over
    rec.Close();
    EXPECT_GT(rec.Encoder().FramesWritten(), 60u);
    ExpectPlaysAsLongAsRecorded(path, rec.Encoder(), recorded);
}

class ClipTimingWifi : public WifiLinkTest, public ::testing::WithParamInterface<int> {};

TEST_P(ClipTimingWifi, TheWifiCameraPlaysAsLongAsItWasRecorded)
{
    QTemporaryDir dir;
    testwificam::Options o;
    o.width = 640;   // the table says 65 a second for this width
    o.height = 480;
    o.fps = GetParam();
    StartCamera(o);
    Recorder rec;
    std::atomic<bool> recording{false};
    host.onFrame = [&](const cv::Mat& f) {
        if (recording.load())
            rec.Frame(f);
    };
    host.Publish(CameraSource::Wifi);
    host.capture = std::make_unique<CWifiCapture>(&host, host.state, host.config);
    ASSERT_TRUE(host.capture->Start());
    ASSERT_TRUE(host.WaitFor([&] { return host.frames >= 3; }, 5000));
    const QString path = dir.filePath(QStringLiteral("wifi-%1.avi").arg(o.fps));
    ASSERT_TRUE(rec.Open(path, o.width, o.height));
    recording = true;
    const Clock::time_point t0 = Clock::now();
    host.WaitFor([&] { return SecondsSince(t0) >= kRecordSeconds; }, 10000);
    recording = false;
    const double recorded = rec.Stopped();
    host.capture->Join();   // waits for a frame being handed over
    rec.Close();
    // the camera did send at its rate
    EXPECT_NEAR(double(rec.Encoder().FramesWritten()), recorded * o.fps, 0.15 * recorded * o.fps);
    ExpectPlaysAsLongAsRecorded(path, rec.Encoder(), recorded);
}

INSTANTIATE_TEST_SUITE_P(Rates, ClipTimingWifi, ::testing::Values(15, 25, 30),
                         [](const auto& info) { return std::to_string(info.param) + "fps"; });

// --- sudden death ------------------------------------------------------------

// The child half: records the simulated camera until it is killed,
// printing when each frame was handed over (ms since the start).
TEST(ClipTimingChild, RecordsTheSimulatedCameraUntilKilled)
{
    const QString path = qEnvironmentVariable("QUORVEL_CLIP_CHILD");
    if (path.isEmpty())
        GTEST_SKIP() << "run by TheClipOfAKilledProcessPlaysAsLongAsItWasRecorded only";
    struct Host : EventHost {
        void ProcessFrame(cv::Mat* f) override
        {
            EventHost::ProcessFrame(f);
            if (!f || !rec.load())
                return;
            rec.load()->Frame(*f);
            std::printf("frame %.1f\n", std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            std::fflush(stdout);
        }
        std::atomic<Recorder*> rec{nullptr};
        Clock::time_point t0;   // set before rec
    } host;
    // Recording starts on a running camera, as the Record button does.
    const std::unique_ptr<CUsbCamera> cam = StartSimulatedCamera(host);   // runs until the kill
    ASSERT_NE(cam, nullptr);
    Recorder rec;
    ASSERT_TRUE(rec.Open(path, 1280, 720));
    host.t0 = Clock::now();
    host.rec = &rec;
    QTest::qWait(60000);   // until killed
}

TEST(ClipTiming, TheClipOfAKilledProcessPlaysAsLongAsItWasRecorded)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("killed.avi");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUORVEL_CLIP_CHILD", path);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=ClipTimingChild.RecordsTheSimulatedCameraUntilKilled"});
    ASSERT_TRUE(child.waitForStarted(10000));
    // When each frame was handed over, read until about three seconds in.
    std::vector<double> handed;
    const Clock::time_point t0 = Clock::now();
    while ((handed.empty() || handed.back() < 3200) && SecondsSince(t0) < 20) {
        child.waitForReadyRead(100);
        while (child.canReadLine()) {
            const QByteArray line = child.readLine().trimmed();
            if (line.startsWith("frame "))
                handed.push_back(line.mid(6).toDouble());
        }
    }
    ASSERT_FALSE(handed.empty() || handed.back() < 3200) << "the child did not record";
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(10000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    child.readAll();

    // The header's counts were refreshed about once a second, with the
    // rate measured by then.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray head = f.read(224);
    ASSERT_EQ(head.size(), 224);
    auto le32 = [&](int at) {
        return uint32_t(uint8_t(head[at])) | uint32_t(uint8_t(head[at + 1])) << 8 |
               uint32_t(uint8_t(head[at + 2])) << 16 | uint32_t(uint8_t(head[at + 3])) << 24;
    };
    const int counted = int(le32(140));
    ASSERT_GE(counted, 30) << "no refresh of the header before the kill";
    ASSERT_LT(counted, int(handed.size()));
    const double fps = double(le32(132)) / le32(128);
    std::printf("frames handed %zu, counted in the header %d, declared %.3f fps\n", handed.size(), counted, fps);
    EXPECT_NE(fps, snapshot::ClipRate(1280)) << "still the rate it started with";
    // n pictures took the time up to the next one's arrival.
    const double period = (handed.back() - handed.front()) / (handed.size() - 1) / 1000.0;
    ExpectPlaysAsLongAsRecorded(path, counted, [&](int n) {
        EXPECT_LE(n, int(handed.size()));
        return n < int(handed.size()) ? handed[n] / 1000.0 : handed.back() / 1000.0 + period;
    });
}
