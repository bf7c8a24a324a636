// The camera session: (state x event -> state, what the window does, what it
// shows) from one table, and the rules every sequence of events keeps.
#include "mainwnd/CameraSession.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

namespace {

using S = CameraSession;
using A = S::Action;
using E = S::Event;
using Src = S::Source;
using Scr = S::Screen;

const CameraEntry kCamA{"usb#vid_1bcf&pid_2c99#/dev/video0", "A"};
const CameraEntry kCamB{"usb#vid_1bcf&pid_2c99#/dev/video2", "B"};

S::Input In(E e, std::vector<CameraEntry> devices = {}, int w = 0, int h = 0)
{
    return S::Input{e, std::move(devices), w, h};
}

// The states of the table, each reached from a fresh session by real events.
struct Given {
    const char* name;
    std::vector<S::Input> steps;
};
const Given kSearching{"Searching", {}};
const Given kUsbOpening{"USB opening", {In(E::FirstScan, {kCamA})}};
const Given kUsbLive{"USB live", {In(E::FirstScan, {kCamA}), In(E::UsbOpened, {}, 1280, 720)}};
const Given kUsbPaused{"USB paused",
                       {In(E::FirstScan, {kCamA}), In(E::UsbOpened, {}, 1280, 720), In(E::PlayPause)}};
const Given kWifiAnswered{"Wi-Fi answered", {In(E::WifiAnswered)}};
const Given kWifiLive{"Wi-Fi live", {In(E::WifiAnswered), In(E::WifiStreaming)}};
const Given kWifiPaused{"Wi-Fi paused", {In(E::WifiAnswered), In(E::WifiStreaming), In(E::PlayPause)}};
const Given kNoCamera{"No camera", {In(E::WifiGone)}};

struct Row {
    const Given& given;
    S::Input event;
    Src source;
    Scr screen;
    std::vector<A> actions;
    bool strip = false;    // frame-time strip
    bool notice = false;   // "no picture" notice
};

std::string Names(const std::vector<A>& actions)
{
    std::ostringstream o;
    for (A a : actions)
        o << S::Name(a) << ' ';
    return o.str();
}

const std::vector<A> kNone;
const std::vector<A> kLoseUsb{A::FinishRecording, A::CloseUsb, A::StartProbe};

TEST(CameraSession, StateTable)
{
    const Row rows[] = {
        // Searching
        {kSearching, In(E::FirstScan), Src::None, Scr::Searching, kNone},
        {kSearching, In(E::FirstScan, {kCamA}), Src::Usb, Scr::Searching, {A::OpenUsb}},
        {kSearching, In(E::DevicesChanged, {kCamA, kCamB}), Src::Usb, Scr::Searching, {A::OpenUsb}},
        {kSearching, In(E::WifiAnswered), Src::Wifi, Scr::Searching, {A::StartWifiLink}},
        {kSearching, In(E::WifiGone), Src::None, Scr::NoCamera, kNone},
        {kSearching, In(E::PlayPause), Src::None, Scr::Searching, kNone},
        {kSearching, In(E::Resolution, {}, 640, 480), Src::None, Scr::Searching, kNone},
        {kSearching, In(E::StreamStalled), Src::None, Scr::Searching, kNone},
        // USB camera being opened
        {kUsbOpening, In(E::UsbOpened, {}, 640, 480), Src::Usb, Scr::Live, {A::Arrange}, true},
        {kUsbOpening, In(E::UsbOpened, {}, 1280, 720), Src::Usb, Scr::Live, kNone, true},
        {kUsbOpening, In(E::UsbCannotOpen), Src::None, Scr::Searching,
         {A::CloseUsb, A::StartProbe, A::InitFailBox}},
        {kUsbOpening, In(E::UsbLost), Src::None, Scr::Searching,
         {A::CloseUsb, A::StartProbe, A::InitFailBox}},
        // the probe's late "found" does not start a second camera
        {kUsbOpening, In(E::WifiAnswered), Src::Usb, Scr::Searching, kNone},
        {kUsbOpening, In(E::WifiGone), Src::Usb, Scr::Searching, kNone},
        // USB live
        {kUsbLive, In(E::DevicesChanged, {kCamA, kCamB}), Src::Usb, Scr::Live, kNone, true},
        {kUsbLive, In(E::DevicesChanged), Src::None, Scr::Searching, kLoseUsb},
        {kUsbLive, In(E::DevicesChanged, {kCamB}), Src::Usb, Scr::Searching,
         {A::FinishRecording, A::CloseUsb, A::OpenUsb}},
        {kUsbLive, In(E::UsbLost), Src::None, Scr::Searching, kLoseUsb},
        {kUsbLive, In(E::UsbCannotOpen), Src::None, Scr::Searching,
         {A::FinishRecording, A::CloseUsb, A::StartProbe, A::InitFailBox}},
        {kUsbLive, In(E::WifiAnswered), Src::Usb, Scr::Live, kNone, true},
        {kUsbLive, In(E::WifiGone), Src::Usb, Scr::Live, kNone, true},
        {kUsbLive, In(E::FirstScan, {kCamA}), Src::Usb, Scr::Live, kNone, true},
        {kUsbLive, In(E::Retry), Src::Usb, Scr::Live, kNone, true},
        {kUsbLive, In(E::PlayPause), Src::Usb, Scr::Paused, {A::FinishRecording, A::Freeze}, true},
        {kUsbLive, In(E::Resolution, {}, 640, 480), Src::Usb, Scr::Live,
         {A::FinishRecording, A::CloseUsb, A::ReopenUsb}, true},
        {kUsbLive, In(E::PictureSize, {}, 640, 480), Src::Usb, Scr::Live, {A::Arrange}, true},
        {kUsbLive, In(E::StreamStalled), Src::Usb, Scr::Live, kNone, true},
        {kUsbLive, In(E::Close), Src::Usb, Scr::Live, {A::FinishRecording}, true},
        // USB paused: a device change that leaves the camera listed keeps the pause
        {kUsbPaused, In(E::DevicesChanged, {kCamA, kCamB}), Src::Usb, Scr::Paused, kNone, true},
        {kUsbPaused, In(E::DevicesChanged), Src::None, Scr::Searching, kLoseUsb},
        {kUsbPaused, In(E::PlayPause), Src::Usb, Scr::Live, {A::Resume}, true},
        {kUsbPaused, In(E::Resolution, {}, 640, 480), Src::Usb, Scr::Paused,
         {A::FinishRecording, A::CloseUsb, A::ReopenUsb}, true},
        // Wi-Fi camera answered, stream not yet running
        {kWifiAnswered, In(E::FirstScan, {kCamA}), Src::Wifi, Scr::Searching, kNone},
        {kWifiAnswered, In(E::WifiStreaming), Src::Wifi, Scr::Live, kNone},
        {kWifiAnswered, In(E::WifiGone), Src::None, Scr::NoCamera, {A::StopWifiLink}},
        {kWifiAnswered, In(E::PlayPause), Src::Wifi, Scr::Searching, kNone},
        // Wi-Fi live: a video device coming or going is not its business
        {kWifiLive, In(E::DevicesChanged), Src::Wifi, Scr::Live, kNone},
        {kWifiLive, In(E::DevicesChanged, {kCamA}), Src::Wifi, Scr::Live, kNone},
        {kWifiLive, In(E::WifiStreaming), Src::Wifi, Scr::Live, kNone},
        {kWifiLive, In(E::WifiAnswered), Src::Wifi, Scr::Live, kNone},
        {kWifiLive, In(E::WifiGone), Src::None, Scr::NoCamera, {A::FinishRecording, A::StopWifiLink}},
        {kWifiLive, In(E::UsbLost), Src::Wifi, Scr::Live, kNone},
        {kWifiLive, In(E::Resolution, {}, 640, 480), Src::Wifi, Scr::Live, kNone},
        {kWifiLive, In(E::PictureSize, {}, 640, 480), Src::Wifi, Scr::Live, {A::Arrange}},
        {kWifiLive, In(E::StreamStalled), Src::Wifi, Scr::Live, kNone, false, true},
        {kWifiLive, In(E::StreamResumed), Src::Wifi, Scr::Live, kNone},
        {kWifiLive, In(E::PlayPause), Src::Wifi, Scr::Paused, {A::FinishRecording, A::Freeze}},
        // Wi-Fi paused
        {kWifiPaused, In(E::WifiGone), Src::None, Scr::NoCamera, {A::FinishRecording, A::StopWifiLink}},
        {kWifiPaused, In(E::DevicesChanged), Src::Wifi, Scr::Paused, kNone},
        {kWifiPaused, In(E::StreamStalled), Src::Wifi, Scr::Paused, kNone},
        {kWifiPaused, In(E::PlayPause), Src::Wifi, Scr::Live, {A::Resume}},
        // No camera
        {kNoCamera, In(E::Retry), Src::None, Scr::Searching, {A::StartProbe}},
        {kNoCamera, In(E::BackToSearching), Src::None, Scr::Searching, kNone},
        {kNoCamera, In(E::DevicesChanged, {kCamA}), Src::Usb, Scr::NoCamera, {A::OpenUsb}},
        {kNoCamera, In(E::WifiStreaming), Src::None, Scr::NoCamera, kNone},
        {kNoCamera, In(E::PlayPause), Src::None, Scr::NoCamera, kNone},
    };
    for (const Row& r : rows) {
        S s;
        for (const S::Input& step : r.given.steps)
            s.Handle(step);
        SCOPED_TRACE(std::string(r.given.name) + " x " + S::Name(r.event.event));
        const std::vector<A> actions = s.Handle(r.event);
        EXPECT_EQ(Names(actions), Names(r.actions));
        EXPECT_STREQ(S::Name(s.ActiveSource()), S::Name(r.source));
        EXPECT_STREQ(S::Name(s.CurrentScreen()), S::Name(r.screen));
        const S::View v = s.Shown();
        const bool showing = r.screen == Scr::Live || r.screen == Scr::Paused;
        EXPECT_EQ(v.captureControls, showing);
        EXPECT_EQ(v.animation, r.screen == Scr::Searching);
        EXPECT_EQ(v.noCamera, r.screen == Scr::NoCamera);
        EXPECT_EQ(v.playLook, r.screen == Scr::Live ? 1 : 0);
        EXPECT_EQ(s.LiveFlag(), r.screen == Scr::Paused ? 0 : 1);
        EXPECT_EQ(s.UsbFlag(), r.source == Src::Usb ? 1 : 0);
        EXPECT_EQ(s.WifiFlag(), r.source == Src::Wifi ? 1 : 0);
        EXPECT_EQ(v.frameTimeStrip, r.strip);
        EXPECT_EQ(v.streamNotice, r.notice);
    }
}

TEST(CameraSession, SizesAndDevicesItKeeps)
{
    S s;
    s.Handle(In(E::FirstScan, {kCamA, kCamB}));
    EXPECT_EQ(s.UsbDevice(), kCamA.displayName);
    s.Handle(In(E::UsbOpened, {}, 640, 480));
    EXPECT_EQ(s.FrameWidth(), 640);
    EXPECT_EQ(s.FrameHeight(), 480);
    // the camera in use goes: the other one listed is opened, no search
    EXPECT_EQ(Names(s.Handle(In(E::DevicesChanged, {kCamB}))),
              Names({A::FinishRecording, A::CloseUsb, A::OpenUsb}));
    EXPECT_EQ(s.UsbDevice(), kCamB.displayName);
    ASSERT_EQ(s.Devices().size(), 1u);
    s.Handle(In(E::UsbOpened, {}, 1280, 720));
    // a chosen size is what the reopen uses; nonsense sizes are refused
    s.Handle(In(E::Resolution, {}, 640, 480));
    EXPECT_EQ(s.RequestedSize().width, 640);
    EXPECT_TRUE(s.Handle(In(E::Resolution, {}, 0, 480)).empty());
    EXPECT_TRUE(s.Handle(In(E::PictureSize, {}, -1, 5)).empty());
    // an answer for a camera nobody asked for changes nothing
    S idle;
    EXPECT_TRUE(idle.Handle(In(E::UsbOpened, {}, 640, 480)).empty());
    EXPECT_EQ(idle.CurrentScreen(), Scr::Searching);
    EXPECT_EQ(idle.FrameWidth(), 1280);
}

// What the window holds after carrying out the actions in order, as the
// window would: which camera is open and whether its picture was frozen.
// Applying an action checks that the window could do it: no camera opened
// over another, none closed that is not open.
struct Carried {
    bool usbOpen = false;
    bool wifiLink = false;
    bool frozen = false;      // a Freeze not yet undone by Resume
    bool recording = false;   // a clip may run: set while the picture shows, until FinishRecording
    std::string error;

    bool Camera() const { return usbOpen || wifiLink; }
    void Apply(A a)
    {
        auto refuse = [&](const char* why) {
            if (error.empty())
                error = std::string(S::Name(a)) + ": " + why;
        };
        switch (a) {
        case A::FinishRecording: recording = false; break;
        case A::OpenUsb:
            if (Camera())
                refuse("a camera is open already");
            usbOpen = true;
            frozen = false;   // a new camera starts live
            break;
        case A::ReopenUsb:
            if (Camera())
                refuse("a camera is open already");
            usbOpen = true;   // the same camera at another size: a pause stays
            break;
        case A::CloseUsb:
            if (!usbOpen)
                refuse("no USB camera is open");
            if (recording)
                refuse("the clip was not finished first");
            usbOpen = false;
            break;
        case A::StartWifiLink:
            if (Camera())
                refuse("a camera is open already");
            wifiLink = true;
            frozen = false;
            break;
        case A::StopWifiLink:
            if (!wifiLink)
                refuse("no Wi-Fi link runs");
            if (recording)
                refuse("the clip was not finished first");
            wifiLink = false;
            break;
        case A::Freeze:
            if (!Camera() || frozen)
                refuse("nothing runs to freeze");
            if (recording)
                refuse("the clip was not finished first");
            frozen = true;
            break;
        case A::Resume:
            if (!Camera() || !frozen)
                refuse("nothing frozen to resume");
            frozen = false;
            break;
        case A::StartProbe:
        case A::Arrange:
        case A::InitFailBox: break;
        }
    }
    // After all of one event's actions: no camera, nothing frozen (a reopen
    // at another size keeps the pause).
    void Settle()
    {
        if (!Camera())
            frozen = false;
    }
};

// Every sequence of events up to four long, from a fresh session, its actions
// carried out as the window would: never two cameras, the session's source is
// the camera the actions left open, the Play/Pause look always tells whether
// that camera's picture runs, the picture is never frozen outside the paused
// screen, the frame-time strip only over a USB picture, the stream notice only
// over a running Wi-Fi picture, and a clip is finished before any camera is
// closed, its link stopped or its picture frozen.
TEST(CameraSession, RulesHoldForEverySequence)
{
    const std::vector<S::Input> alphabet = {
        In(E::FirstScan, {kCamA}), In(E::DevicesChanged), In(E::DevicesChanged, {kCamB}),
        In(E::UsbOpened, {}, 640, 480), In(E::UsbCannotOpen), In(E::UsbLost), In(E::WifiAnswered),
        In(E::WifiStreaming), In(E::WifiGone), In(E::Retry), In(E::BackToSearching), In(E::PlayPause),
        In(E::Resolution, {}, 640, 480), In(E::PictureSize, {}, 800, 600), In(E::StreamStalled),
        In(E::StreamResumed),
    };
    const int n = int(alphabet.size());
    long checked = 0;
    std::function<void(const S&, const Carried&, int, std::string)> walk =
        [&](const S& from, const Carried& held, int depth, std::string path) {
            for (const S::Input& in : alphabet) {
                S s = from;
                Carried c = held;
                c.recording = s.Shown().captureControls;   // the operator may have started a clip
                const std::vector<A> actions = s.Handle(in);
                const std::string here = path + " > " + S::Name(in.event);
                ++checked;
                for (A a : actions)
                    c.Apply(a);
                c.Settle();
                ASSERT_EQ(c.error, "") << here << ": " << Names(actions);
                const S::View v = s.Shown();
                ASSERT_FALSE(c.usbOpen && c.wifiLink) << here;
                ASSERT_EQ(c.usbOpen, s.UsbFlag() == 1) << here << ": " << Names(actions);
                ASSERT_EQ(c.wifiLink, s.WifiFlag() == 1) << here << ": " << Names(actions);
                ASSERT_EQ(v.playLook == 1, v.captureControls && c.Camera() && !c.frozen) << here;
                ASSERT_EQ(s.LiveFlag() == 0, c.frozen) << here;
                ASSERT_TRUE(!c.frozen || v.captureControls) << here;
                ASSERT_TRUE(!v.frameTimeStrip || c.usbOpen) << here;
                ASSERT_TRUE(!v.streamNotice || (c.wifiLink && !c.frozen)) << here;
                if (depth > 1)
                    walk(s, c, depth - 1, here);
            }
        };
    walk(S{}, Carried{}, 4, "start");
    EXPECT_EQ(checked, long(n) + n * n + n * n * n + long(n) * n * n * n);
}

}  // namespace

namespace {
// The camera log lines said while it lives, as "category: text".
class LogCapture {
public:
    LogCapture() { s_lines = &lines; m_old = qInstallMessageHandler(&LogCapture::Handler); }
    ~LogCapture() { qInstallMessageHandler(m_old); s_lines = nullptr; }
    std::vector<std::string> lines;
private:
    static void Handler(QtMsgType, const QMessageLogContext& ctx, const QString& text)
    {
        const std::string cat = ctx.category ? ctx.category : "";
        if (s_lines && cat.rfind("quorvel.", 0) == 0)
            s_lines->push_back(cat + ": " + text.toStdString());
    }
    static inline std::vector<std::string>* s_lines = nullptr;
    QtMessageHandler m_old = nullptr;
};
}

TEST(CameraSession, LogsFoundLostBackAndNothingFoundOnceEach)
{
    const std::string a = kCamA.displayName.toStdString();
    struct Case {
        const char* name;
        std::vector<S::Input> steps;
        std::vector<std::string> log;
    } cases[] = {
        {"USB unplugged and back",
         {In(E::FirstScan, {kCamA}), In(E::UsbOpened, {}, 1280, 720), In(E::PlayPause),
          In(E::DevicesChanged, {}), In(E::DevicesChanged, {}), In(E::DevicesChanged, {kCamA}),
          In(E::UsbOpened, {}, 1280, 720)},
         {"quorvel.camera: camera found: " + a, "quorvel.camera: camera lost: " + a,
          "quorvel.camera: camera back: " + a}},
        {"USB stream failing",
         {In(E::FirstScan, {kCamA}), In(E::UsbOpened, {}, 1280, 720), In(E::UsbLost)},
         {"quorvel.camera: camera found: " + a, "quorvel.camera: camera lost: " + a}},
        {"never opened: no loss said",
         {In(E::FirstScan, {kCamA}), In(E::UsbCannotOpen)}, {}},
        {"nothing answers, twice",
         {In(E::FirstScan, {}), In(E::WifiGone), In(E::WifiGone), In(E::Retry), In(E::WifiGone)},
         {"quorvel.camera: no camera found", "quorvel.camera: no camera found"}},
        {"Wi-Fi stalls, resumes, goes",
         {In(E::WifiAnswered), In(E::WifiStreaming), In(E::StreamStalled), In(E::StreamStalled),
          In(E::StreamResumed), In(E::WifiGone)},
         {"quorvel.wifi: camera found: the Wi-Fi camera", "quorvel.wifi: no picture from the Wi-Fi camera",
          "quorvel.wifi: pictures from the Wi-Fi camera again", "quorvel.wifi: camera lost: the Wi-Fi camera",
          "quorvel.camera: no camera found"}},
    };
    for (const Case& c : cases) {
        LogCapture log;
        S s;
        for (const S::Input& in : c.steps)
            s.Handle(in);
        EXPECT_EQ(log.lines, c.log) << c.name;
    }
}
