// The main window carrying out its camera session with real cameras: the
// simulated USB camera plugged in and out (live, paused), the test Wi-Fi
// camera on loopback (its own aspect, no second stamp, untouched by device
// changes, switched off and on), and closing while link threads run.
#include "common/MainWindowFixture.h"
#include "mainwnd/QuorvelDlg.h"

#include "app/QuorvelApp.h"
#include "view/FramePane.h"
#include "capture/UsbCamera.h"
#include "common/LoopbackPort.h"
#include "fileio/UniqueFd.h"
#include "common/Wait.h"
#include "mainwnd/FrameTimeDlg.h"
#include "mainwnd/WifiLinkGate.h"
#include "tools/testwificam/TestWifiCamera.h"
#include "widgets/GdipButton.h"
#include "widgets/PictureEx.h"

#include <QElapsedTimer>
#include <opencv2/videoio.hpp>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

using Screen = CameraSession::Screen;

class SessionWindow : public MainWindowFixture {
protected:
    // With no test camera started the Wi-Fi ports refuse: the probe gives up.
    void SetUp() override
    {
        for (int i = 0; i < 3; ++i)
            ports[i] = held[i].port();
        SetWifiPorts(ports[0], ports[1], ports[2]);
        MainWindowFixture::SetUp();
    }
    static bool StripShown(CQuorvelDlg& d) { return d.FrameTimeStrip() && !d.FrameTimeStrip()->isHidden(); }
    static bool PostsGrow(CQuorvelDlg& d, quint64 by = 3)
    {
        const quint64 from = d.VideoPane()->PostCount();
        return WaitFor([&] { return d.VideoPane()->PostCount() >= from + by; }, 10000);
    }
    // Time in the camera's own pictures: `n` more samples handed over.
    static bool SamplesPass(CQuorvelDlg& d, quint64 n)
    {
        const quint64 until = d.Feed().SampleCount() + n;
        return WaitFor([&] { return d.Feed().SampleCount() >= until; });
    }

    HeldLoopbackPort held[3];   // bound for the whole test: no parallel test gets them
    uint16_t ports[3] = {};
};

// The simulated camera is plugged in while the window searches, then a device
// change comes while it is live or paused, with the camera gone or still there.
TEST_F(SessionWindow, SimulatedCameraPluggedInAndOut)
{
    struct Case {
        const char* name;
        bool pauseFirst;
        bool record;
        bool unplug;
        Screen screen;
    };
    const Case cases[] = {
        {"unplugged while live", false, false, true, Screen::Searching},
        {"unplugged while paused", true, false, true, Screen::Searching},
        {"unplugged while recording", false, true, true, Screen::Searching},
        {"another device while live", false, false, false, Screen::Live},
        {"another device while paused", true, false, false, Screen::Paused},
        {"another device while recording", false, true, false, Screen::Live},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteDeviceIni(false);
        CQuorvelDlg dlg;
        dlg.show();
        ASSERT_TRUE(dlg.Initialised());
        EXPECT_TRUE(Ui(dlg).animation->IsPlaying());

        // plugged in: Live on the USB camera, starting live
        WriteDeviceIni(true);
        dlg.OnDeviceChange();
        ASSERT_EQ(dlg.Session().CurrentScreen(), Screen::Live);
        ASSERT_NE(dlg.Feed().UsbCamera(), nullptr);
        EXPECT_TRUE(dlg.Feed().Camera().Usb());
        EXPECT_FALSE(dlg.Feed().Camera().Wifi());
        EXPECT_TRUE(Shown(Ui(dlg).pane));
        EXPECT_FALSE(Shown(Ui(dlg).animation));
        EXPECT_FALSE(Ui(dlg).animation->IsPlaying()) << "the hidden animation still draws";
        EXPECT_TRUE(Ui(dlg).animation->Frames().empty()) << "the hidden animation keeps its frames";
        EXPECT_TRUE(StripShown(dlg));
        EXPECT_EQ(dlg.Feed().m_bLive.load(), 1);
        EXPECT_EQ(Ui(dlg).play->m_nState, 1);
        ASSERT_TRUE(PostsGrow(dlg));

        if (c.pauseFirst) {
            dlg.OnBnClickedPlay();
            ASSERT_TRUE(WaitFor([&] { return dlg.Feed().m_bFreezeRequest.load() == 0; }, 10000));
            EXPECT_EQ(dlg.Feed().m_bLive.load(), 0);
            EXPECT_EQ(Ui(dlg).play->m_nState, 0);
        }
        if (c.record) {
            ASSERT_TRUE(dlg.StartRecording());
            ASSERT_TRUE(SamplesPass(dlg, 12));
        }
        const cv::Mat before = dlg.LastFrameCopy();

        WriteDeviceIni(!c.unplug);
        dlg.OnDeviceChange();
        EXPECT_EQ(dlg.Session().CurrentScreen(), c.screen);
        const bool showing = c.screen != Screen::Searching;
        EXPECT_EQ(dlg.Feed().Camera().Usb(), showing);
        EXPECT_EQ(dlg.Feed().UsbCamera() != nullptr, showing);
        EXPECT_EQ(Shown(Ui(dlg).pane), showing);
        EXPECT_EQ(Shown(Ui(dlg).animation), !showing);
        EXPECT_EQ(Ui(dlg).animation->IsPlaying(), !showing);
        EXPECT_EQ(Ui(dlg).animation->Frames().empty(), showing);
        EXPECT_FALSE(Shown(Ui(dlg).noCamera));
        // the look tells the truth; a search leaves the next camera live
        EXPECT_EQ(dlg.Feed().m_bLive.load(), c.screen == Screen::Paused ? 0 : 1);
        EXPECT_EQ(Ui(dlg).play->m_nState, c.screen == Screen::Live ? 1 : 0);
        EXPECT_EQ(dlg.Feed().m_bFreezeRequest.load(), 0);
        // a clip ends with its camera, whole; it goes on while the camera stays
        EXPECT_EQ(dlg.Feed().m_bRecording.load(), c.record && showing ? 1 : 0);
        if (c.record && !showing) {
            ASSERT_TRUE(dlg.Feed().DrainDisk(10000));   // the clip is finished on the disk worker
            ASSERT_FALSE(dlg.Feed().ClipPath().isEmpty());
            cv::VideoCapture clip(QFile::encodeName(dlg.Feed().ClipPath()).toStdString(), cv::CAP_FFMPEG);
            cv::Mat first;
            EXPECT_TRUE(clip.isOpened() && clip.read(first) && !first.empty()) << "the clip is not playable";
            EXPECT_GE(clip.get(cv::CAP_PROP_FRAME_COUNT), 3);
        }
        if (c.record && showing)
            dlg.OnBnClickedVideo();
        if (c.screen == Screen::Live) {
            EXPECT_TRUE(PostsGrow(dlg));
        }
        if (c.screen == Screen::Paused) {
            ASSERT_TRUE(SamplesPass(dlg, 8));
            EXPECT_EQ(cv::norm(dlg.LastFrameCopy(), before, cv::NORM_INF), 0) << "the pause was lifted";
        }
        if (!showing) {
            // The probe searches again; with nothing on the Wi-Fi ports it gives up.
            EXPECT_TRUE(WaitFor([&] { return Shown(Ui(dlg).noCamera) && Shown(Ui(dlg).retry); }, 15000));
            EXPECT_FALSE(Ui(dlg).animation->IsPlaying());
        }
    }
}

// A Wi-Fi camera delivering 4:3: laid out as 640 x 480 is for USB, one stamp
// only, deaf to device changes, the USB scan kept away, a stall told over
// the picture, switched off while paused and on again starting live.
TEST_F(SessionWindow, WifiCameraAtFourToThree)
{
    testwificam::Options options;
    options.width = 640;
    options.height = 480;
    testwificam::TestWifiCamera camera(options);   // outlives the window
    ASSERT_TRUE(camera.Start(ports[0], ports[1], ports[2])) << camera.LastError();

    CQuorvelDlg dlg;
    dlg.show();
    ASSERT_TRUE(dlg.Initialised());
    ASSERT_TRUE(WaitFor([&] { return dlg.Session().CurrentScreen() == Screen::Live; }, 15000));
    EXPECT_TRUE(dlg.Feed().Camera().Wifi());
    EXPECT_FALSE(dlg.Feed().Camera().Usb());
    EXPECT_EQ(Ui(dlg).play->m_nState, 1);
    EXPECT_FALSE(Ui(dlg).animation->IsPlaying());

    // Item: the stream's own aspect lays the video area out.
    const QRect expected = ComputeMainLayout(dlg.Metrics(), 640, 480, Ui(dlg).noCamera->size(),
                                             QSize(400, 300), Ui(dlg).magnification->size())
                               .video;
    ASSERT_TRUE(WaitFor([&] { return Ui(dlg).pane->geometry() == expected; }, 10000))
        << Ui(dlg).pane->geometry().width() << "x" << Ui(dlg).pane->geometry().height();
    const QRect v = Ui(dlg).pane->geometry();
    EXPECT_LE(std::abs(v.width() * 3 - v.height() * 4), 4);
    EXPECT_EQ(dlg.Feed().m_nFrameWidth.load(), 640);
    // No frame-time strip over the stream's own stamp.
    EXPECT_FALSE(StripShown(dlg));

    // A video device change (no USB camera listed) leaves the live view alone.
    dlg.OnDeviceChange();
    EXPECT_EQ(dlg.Session().CurrentScreen(), Screen::Live);
    EXPECT_TRUE(Shown(Ui(dlg).pane));
    EXPECT_EQ(dlg.Feed().m_bLive.load(), 1);
    EXPECT_TRUE(PostsGrow(dlg));

    // A USB camera listed now (first scan or device change) is not opened.
    WriteDeviceIni(true);
    dlg.OnFirstScan();
    dlg.OnDeviceChange();
    EXPECT_EQ(dlg.Feed().UsbCamera(), nullptr);
    EXPECT_FALSE(dlg.Feed().Camera().Usb());
    EXPECT_EQ(dlg.Session().ActiveSource(), CameraSession::Source::Wifi);
    WriteDeviceIni(false);

    // The no-picture notice lies over the live picture and goes with it.
    dlg.ShowStreamNotice(true);
    EXPECT_TRUE(dlg.IsStreamNoticeShown());
    dlg.ShowStreamNotice(false);
    EXPECT_FALSE(dlg.IsStreamNoticeShown());

    // Paused with the camera's button, then switched off: No camera.
    ASSERT_TRUE(WaitFor([&] { return camera.ButtonClients() >= 1; }, 10000));
    camera.PressButton("0");
    ASSERT_TRUE(WaitFor([&] { return dlg.Feed().m_bLive.load() == 0; }, 10000));
    EXPECT_EQ(Ui(dlg).play->m_nState, 0);
    dlg.ShowStreamNotice(true);   // a stall while paused says nothing
    EXPECT_FALSE(dlg.IsStreamNoticeShown());
    camera.SwitchOff();
    ASSERT_TRUE(WaitFor([&] { return Shown(Ui(dlg).noCamera) && Shown(Ui(dlg).retry); }, 20000));
    EXPECT_FALSE(dlg.Feed().Camera().Wifi());
    EXPECT_FALSE(Shown(Ui(dlg).pane));
    EXPECT_FALSE(dlg.IsStreamNoticeShown());

    // On again and Retry: a new live session, running, with the Pause look.
    ASSERT_TRUE(camera.SwitchOn()) << camera.LastError();
    dlg.OnBnClickedRetry();
    EXPECT_TRUE(Ui(dlg).animation->IsPlaying());
    ASSERT_TRUE(WaitFor([&] { return dlg.Session().CurrentScreen() == Screen::Live; }, 20000))
        << CameraSession::Name(dlg.Session().CurrentScreen()) << " "
        << CameraSession::Name(dlg.Session().ActiveSource()) << " probes " << camera.ProbeConnections()
        << " streams " << camera.StreamConnections();
    EXPECT_EQ(dlg.Feed().m_bLive.load(), 1);
    EXPECT_EQ(Ui(dlg).play->m_nState, 1);
    EXPECT_TRUE(PostsGrow(dlg));
}

// The camera's identification service with the greeting held back until
// the test sends it; it sees when the probe lets go of the connection.
class GreetingPort {
public:
    explicit GreetingPort(uint16_t port)
    {
        m_listen.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        int one = 1;
        ::setsockopt(m_listen.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(m_listen.get(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        m_ok = ::bind(m_listen.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(m_listen.get(), 4) == 0;
    }
    bool Listening() const { return m_ok; }
    bool Connected()
    {
        if (!m_conn)
            m_conn.reset(::accept4(m_listen.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        return bool(m_conn);
    }
    bool Greet(const std::string& text)
    {
        return ::send(m_conn.get(), text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
    }
    // The probe closed its end: it is done with the greeting.
    bool LetGo() const
    {
        char b[64];
        const ssize_t n = ::recv(m_conn.get(), b, sizeof b, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

private:
    UniqueFd m_listen, m_conn;
    bool m_ok = false;
};

// The Wi-Fi camera greets late, after a USB camera went live meanwhile: one
// camera feeds the frame path, and no stream is ever opened.
TEST_F(SessionWindow, ALateWifiGreetingAfterTheUsbCameraWentLiveStartsNothing)
{
    testwificam::TestWifiCamera camera;   // its button and stream; the test greets
    ASSERT_TRUE(camera.Start(0, ports[1], ports[2])) << camera.LastError();
    GreetingPort probe(ports[0]);
    ASSERT_TRUE(probe.Listening());
    WriteDeviceIni(true);
    CQuorvelDlg dlg;
    dlg.show();   // the probe connects and waits for the greeting
    ASSERT_TRUE(WaitFor([&] { return probe.Connected(); }));
    dlg.OnFirstScan();
    ASSERT_EQ(dlg.Session().CurrentScreen(), Screen::Live);
    ASSERT_TRUE(probe.Greet(testwificam::Options{}.greeting));
    // The probe took the greeting to the window, which heard it, then hung up.
    ASSERT_TRUE(WaitFor([&] { return probe.LetGo(); }));
    EXPECT_EQ(dlg.Session().ActiveSource(), CameraSession::Source::Usb);
    EXPECT_FALSE(dlg.Feed().Camera().Wifi());
    EXPECT_TRUE(dlg.Feed().Camera().Usb());
    EXPECT_EQ(camera.StreamConnections(), 0) << "a second camera fed the frame path";
    EXPECT_TRUE(PostsGrow(dlg));
}

// A thread's state as the kernel has it: 'S' while it sleeps (waits).
char ThreadState(pid_t tid)
{
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t name = stat.rfind(')');   // the name may hold spaces and brackets
    return name != std::string::npos && name + 2 < stat.size() ? stat[name + 2] : '?';
}

// A link thread blocked in a message to the window is let go when the window
// lets go, and nothing it sends afterwards reaches the window.
TEST_F(SessionWindow, TheGateLetsGoOfALinkThreadBlockedInAMessage)
{
    CQuorvelDlg dlg;
    WifiLinkGate gate(&dlg, &dlg.Feed());
    std::atomic<bool> returned{false};
    std::atomic<pid_t> linkTid{0};
    std::thread link([&] {
        linkTid = gettid();
        gate.OnDeviceProbed(1);   // "not reachable", sent and waited for
        returned = true;
    });
    // The hop is queued; the UI thread does not run it (no event loop here,
    // so no WaitFor either): the link thread goes to sleep on it.
    QElapsedTimer blocked;
    blocked.start();
    while (!(linkTid && ThreadState(linkTid) == 'S') && !returned && blocked.elapsed() < 10000)
        std::this_thread::yield();
    EXPECT_EQ(ThreadState(linkTid), 'S') << "the link thread never waited for the window";
    EXPECT_FALSE(returned.load());
    gate.Detach();
    QElapsedTimer t;   // still no event loop: Detach alone must let it go
    t.start();
    while (!returned && t.elapsed() < 5000)
        std::this_thread::yield();
    EXPECT_TRUE(returned.load()) << "the link thread still waits for a window that let go";
    link.join();
    QCoreApplication::processEvents();   // the queued message does nothing
    EXPECT_EQ(dlg.Session().CurrentScreen(), Screen::Searching);
    cv::Mat picture(480, 640, CV_8UC3, cv::Scalar(9, 9, 9));
    const quint64 posts = dlg.VideoPane()->PostCount();
    gate.ProcessFrame(&picture);
    gate.OnStreamRunning(1);
    EXPECT_EQ(dlg.VideoPane()->PostCount(), posts);
    EXPECT_EQ(dlg.Session().CurrentScreen(), Screen::Searching);
}

// A frame thread handing pictures over while the window lets go: once
// Detach returns, not one more picture reaches the window.
TEST_F(SessionWindow, NoPictureReachesTheWindowAfterTheGateLetGo)
{
    CQuorvelDlg dlg;
    dlg.OnDeviceProbedMsg(0);   // a live Wi-Fi screen, so pictures are taken
    dlg.OnStreamRunningMsg(1);
    WifiLinkGate gate(&dlg, &dlg.Feed());
    std::atomic<bool> stop{false};
    std::atomic<long> handed{0};
    std::thread frames([&] {
        cv::Mat picture(480, 640, CV_8UC3, cv::Scalar(40, 80, 120));
        while (!stop) {
            cv::Mat f = picture.clone();
            gate.ProcessFrame(&f);
            ++handed;
        }
    });
    ASSERT_TRUE(WaitFor([&] { return dlg.VideoPane()->PostCount() > 20; }, 10000));
    gate.Detach();
    const quint64 posts = dlg.VideoPane()->PostCount();
    const long before = handed.load();
    ASSERT_TRUE(WaitFor([&] { return handed.load() > before + 50; }, 10000));
    stop = true;
    frames.join();
    EXPECT_EQ(dlg.VideoPane()->PostCount(), posts);
}

// Closing while the Wi-Fi camera streams and its button speaks: the window
// goes within the link's own bounds, and the camera going on finds no window.
TEST_F(SessionWindow, ClosingWhileTheLinkRuns)
{
    testwificam::TestWifiCamera camera;
    ASSERT_TRUE(camera.Start(ports[0], ports[1], ports[2])) << camera.LastError();
    QElapsedTimer t;
    {
        auto dlg = std::make_unique<CQuorvelDlg>();
        dlg->show();
        ASSERT_TRUE(WaitFor([&] { return dlg->Session().CurrentScreen() == Screen::Live; }, 15000));
        ASSERT_TRUE(WaitFor([&] { return camera.ButtonClients() >= 1; }, 10000));
        t.start();
        dlg.reset();
    }
    EXPECT_LT(t.elapsed(), 9000);
    // The camera goes on pressing until no connection takes a press any
    // more; what each press reaches is no window.
    int presses = 0;
    EXPECT_TRUE(WaitFor([&] { return ++presses, camera.PressButton("0") == 0; }));
    EXPECT_GE(presses, 1);
    EXPECT_TRUE(WaitFor([&] { return camera.ButtonClients() == 0; }, 10000));
}

}  // namespace
