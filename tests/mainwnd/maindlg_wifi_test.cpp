// The main window against the test Wi-Fi camera on loopback: no camera, Retry,
// the camera found, its turned and stamped picture, its shutter button.
#include "common/MainWindowFixture.h"
#include "mainwnd/QuorvelDlg.h"

#include "app/QuorvelApp.h"
#include "view/FramePane.h"
#include "common/LoopbackPort.h"
#include "common/Wait.h"
#include "livefeed/LiveFeed.h"
#include "tools/testwificam/TestWifiCamera.h"
#include "widgets/GdipButton.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <ostream>
#include <string>
#include <unistd.h>

namespace {

bool IsRed(const cv::Vec3b& p) { return p[2] > 200 && p[0] < 60 && p[1] < 60; }

// What a live window holds: its threads (Qt's pool of idle helpers aside,
// which grows and shrinks with the load), descriptors (their threads' event
// wake-ups aside, for the same reason), objects and running timers, and the
// connections the camera has open.
struct Held {
    int threads = 0, fds = 0, objects = 0, timers = 0, streams = 0, buttons = 0;
    std::map<std::string, int> kinds;   // descriptors by what they are; not compared
    bool operator==(const Held& o) const
    {
        return threads == o.threads && fds == o.fds && objects == o.objects && timers == o.timers &&
               streams == o.streams && buttons == o.buttons;
    }
    friend std::ostream& operator<<(std::ostream& o, const Held& h)
    {
        o << h.threads << " threads, " << h.fds << " descriptors, " << h.objects << " objects, " << h.timers
          << " running timers, " << h.streams << " stream and " << h.buttons << " button connections (";
        for (const auto& [what, n] : h.kinds)
            o << n << " " << what << "; ";
        return o << ")";
    }
};

Held HeldBy(const CQuorvelDlg& dlg, const testwificam::TestWifiCamera& camera)
{
    Held h;
    const QDir tasks("/proc/self/task");
    for (const QString& t : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(t + "/comm"));
        if (comm.open(QIODevice::ReadOnly) && !comm.readAll().startsWith("Thread (pooled)"))
            ++h.threads;
    }
    const QDir fdDir("/proc/self/fd");
    for (const QString& fd : fdDir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        // what it is, for the failure message: socket, pipe, a path
        char target[256];
        const ssize_t n = ::readlink(fdDir.filePath(fd).toLocal8Bit().constData(), target, sizeof target - 1);
        std::string what = n > 0 ? std::string(target, size_t(n)) : std::string("?");
        // Each thread's event wake-up: the pool's threads hold them too, and
        // come and go with the load; the thread count stands for the rest.
        if (what == "anon_inode:[eventfd]")
            continue;
        if (const size_t bracket = what.find(":["); bracket != std::string::npos)
            what.resize(bracket);   // socket:[123] and pipe:[456] by kind only
        ++h.fds;
        ++h.kinds[what];
    }
    const QList<QObject*> objects = dlg.findChildren<QObject*>() + dlg.Feed().findChildren<QObject*>();
    h.objects = int(objects.size());
    for (QObject* o : objects)
        if (auto* t = qobject_cast<QTimer*>(o); t && t->isActive())
            ++h.timers;
    h.streams = camera.OpenStreams();
    h.buttons = camera.ButtonClients();
    return h;
}

class MainDlgWifi : public MainWindowFixture {
protected:
    void SetUp() override
    {
        SetWifiPorts(ports[0].port(), ports[1].port(), ports[2].port());
        MainWindowFixture::SetUp();
    }

    HeldLoopbackPort ports[3];   // refused until the camera listens on them
};

TEST_F(MainDlgWifi, NoCameraThenRetryFindsTheCameraWithItsPictureTurnedAndStamped)
{
    testwificam::Options options;
    options.width = 1280;
    options.height = 720;
    testwificam::TestWifiCamera camera(options);   // outlives the window

    CQuorvelDlg dlg;
    dlg.show();
    ASSERT_TRUE(dlg.Initialised());

    // Nothing answers: the probe gives up and the window shows No camera.
    const MainControls ui = Ui(dlg);
    ASSERT_TRUE(WaitFor([&] { return Shown(ui.noCamera) && Shown(ui.noCameraText) && Shown(ui.retry); }, 15000));
    EXPECT_FALSE(Shown(ui.pane));
    EXPECT_FALSE(Shown(ui.animation));
    EXPECT_FALSE(dlg.Feed().Camera().Wifi());

    // The camera is switched on; Retry searches again.
    ASSERT_TRUE(camera.Start(ports[0].port(), ports[1].port(), ports[2].port())) << camera.LastError();
    dlg.OnBnClickedRetry();
    EXPECT_TRUE(Shown(ui.animation));
    EXPECT_FALSE(Shown(ui.noCamera));
    EXPECT_FALSE(Shown(ui.noCameraText));

    ASSERT_TRUE(WaitFor([&] { return dlg.Feed().Camera().Wifi() && Shown(ui.pane); }, 15000));
    EXPECT_FALSE(Shown(ui.noCamera));
    EXPECT_FALSE(Shown(ui.retry));
    // The first picture, not the black one the window starts with.
    ASSERT_TRUE(WaitFor([&] { return cv::norm(dlg.LastFrameCopy(), cv::NORM_INF) > 0; }, 15000));
    const cv::Mat last = dlg.LastFrameCopy();
    ASSERT_EQ(last.size(), cv::Size(1280, 720));
    // The test card is red top-left: turned by 180 degrees it is red bottom-right.
    EXPECT_TRUE(IsRed(last.at<cv::Vec3b>(540, 960)));
    EXPECT_FALSE(IsRed(last.at<cv::Vec3b>(180, 640)));
    // Stamped: the grey band in the top-left corner, 384 x 30 at this size.
    EXPECT_EQ(last.at<cv::Vec3b>(29, 383), cv::Vec3b(151, 151, 151));
    EXPECT_NE(last.at<cv::Vec3b>(30, 384), cv::Vec3b(151, 151, 151));
    // The pane shows it scaled, stamp included: the band right of the text,
    // and the red corner.
    const QImage shown = dlg.VideoPane()->Latest();
    ASSERT_FALSE(shown.isNull());
    const double sx = shown.width() / 1280.0, sy = shown.height() / 720.0;
    EXPECT_EQ(shown.pixel(int(375 * sx), int(15 * sy)), qRgb(151, 151, 151));
    const QColor corner = shown.pixelColor(int(960 * sx), int(540 * sy));
    EXPECT_TRUE(IsRed(cv::Vec3b(uchar(corner.blue()), uchar(corner.green()), uchar(corner.red()))));

    // The camera's shutter button pauses and releases the picture.
    ASSERT_TRUE(WaitFor([&] { return camera.ButtonClients() >= 1; }, 10000));
    camera.PressButton("0");
    ASSERT_TRUE(WaitFor([&] { return dlg.Feed().m_bLive.load() == 0; }, 10000)) << dlg.Feed().m_bLive.load();
    EXPECT_EQ(ui.play->m_nState, 0);
    camera.PressButton("0");
    ASSERT_TRUE(WaitFor([&] { return dlg.Feed().m_bLive.load() == 1; }, 10000)) << dlg.Feed().m_bLive.load();
}

// The camera's 4:2:2 picture reaches what a snapshot, a clip and the pane
// take byte for byte as the reference decoder gives it, turned: below the
// stamp nothing differs, on noise that leaves no colour untried.
TEST_F(MainDlgWifi, ThePictureHandedOnIsTheReferenceDecodeTurned)
{
    QTemporaryDir dir;
    cv::Mat noise(720, 1280, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    const std::string path = dir.filePath("noise.png").toStdString();
    ASSERT_TRUE(cv::imwrite(path, noise));
    testwificam::Options options;
    options.width = 1280;
    options.height = 720;
    options.picturePath = path;
    options.sampling422 = true;
    cv::Mat ref = cv::imdecode(testwificam::MakeJpeg(1280, 720, path, true), cv::IMREAD_COLOR);
    ASSERT_EQ(ref.size(), cv::Size(1280, 720));
    cv::flip(ref, ref, -1);
    testwificam::TestWifiCamera camera(options);
    ASSERT_TRUE(camera.Start(ports[0].port(), ports[1].port(), ports[2].port())) << camera.LastError();

    CQuorvelDlg dlg;
    dlg.show();
    ASSERT_TRUE(dlg.Initialised());
    ASSERT_TRUE(WaitFor([&] { return cv::norm(dlg.LastFrameCopy(), cv::NORM_INF) > 0; }, 15000));
    const cv::Mat last = dlg.LastFrameCopy();
    ASSERT_EQ(last.size(), ref.size());
    const cv::Range belowStamp(64, 720);
    EXPECT_EQ(cv::norm(last.rowRange(belowStamp), ref.rowRange(belowStamp), cv::NORM_INF), 0);
}

// Snap while the Wi-Fi picture runs takes it; while the stream stalls it is
// refused on the status line, and the pictures that come back later are not
// taken for that press.
TEST_F(MainDlgWifi, SnapWhileTheStreamStallsIsRefused)
{
    testwificam::Options options;
    options.width = 1280;
    options.height = 720;
    testwificam::TestWifiCamera camera(options);
    ASSERT_TRUE(camera.Start(ports[0].port(), ports[1].port(), ports[2].port())) << camera.LastError();
    theApp().m_strLanguageFile = TestHome::buildAssets() + "/Language/English.ini";
    struct Unload {
        ~Unload() { theApp().m_strLanguageFile.clear(); }
    } unload;
    CQuorvelDlg dlg;
    dlg.show();
    ASSERT_TRUE(dlg.Initialised());
    ASSERT_TRUE(WaitFor([&] { return dlg.Feed().Camera().Wifi() && Shown(Ui(dlg).pane); }, 15000));
    ASSERT_TRUE(WaitFor([&] { return cv::norm(dlg.LastFrameCopy(), cv::NORM_INF) > 0; }, 15000));
    int stored = 0;
    QObject::connect(&dlg.Feed(), &LiveFeed::snapshotStored, [&](const QString&, bool ok, const QString&) {
        stored += ok;
    });
    auto status = [&] {
        auto* l = Ui(dlg).statusLine;
        return l && !l->isHidden() ? l->text() : QString();
    };

    dlg.OnBnClickedSnap();
    ASSERT_TRUE(WaitFor([&] { return stored == 1; }, 10000));

    options.stalled = true;
    camera.SetOptions(options);
    const QString refused = CQuorvelApp::GetLanguageText("IDS_IMAGE_NO_PICTURE");
    ASSERT_FALSE(refused.isEmpty());
    // the stream stops: the notice over the picture, then the press
    ASSERT_TRUE(WaitFor([&] { return dlg.Session().Shown().streamNotice; }, 15000));
    dlg.OnBnClickedSnap();
    ASSERT_TRUE(WaitFor([&] { return status() == refused; }, 5000));
    EXPECT_EQ(dlg.Feed().m_bSnapRequest.load(), 0);
    if (!qEnvironmentVariableIsEmpty("QUORVEL_SHOT_DIR"))
        dlg.grab().save(qEnvironmentVariable("QUORVEL_SHOT_DIR") + "/snap-refused-stalled.png");

    options.stalled = false;
    camera.SetOptions(options);
    ASSERT_TRUE(WaitFor([&] { return !dlg.Session().Shown().streamNotice; }, 15000));
    const quint64 posts = dlg.VideoPane()->PostCount();
    ASSERT_TRUE(WaitFor([&] { return dlg.VideoPane()->PostCount() > posts + 3; }, 10000));
    ASSERT_TRUE(dlg.Feed().DrainDisk(10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(stored, 1) << "a picture after the stall was taken for the refused press";
}

// The link dropped and made again, thirty times (the camera off and on, and
// its stream cut halfway through a picture): the window holds what it held
// after the first time, and handles each picture once.
TEST_F(MainDlgWifi, ReconnectsLeaveNothingBehind)
{
    testwificam::Options options;
    options.fps = 25;
    testwificam::TestWifiCamera camera(options);
    ASSERT_TRUE(camera.Start(ports[0].port(), ports[1].port(), ports[2].port())) << camera.LastError();
    CQuorvelDlg dlg;
    dlg.show();
    ASSERT_TRUE(dlg.Initialised());
    const MainControls ui = Ui(dlg);
    auto pictures = [&](int more) {
        const quint64 n = dlg.VideoPane()->PostCount();
        return WaitFor([&] { return dlg.VideoPane()->PostCount() >= n + quint64(more); }, 15000);
    };
    auto offAndOn = [&] {
        camera.SwitchOff();
        if (!WaitFor([&] { return Shown(ui.retry); }, 15000) || !camera.SwitchOn())
            return false;
        dlg.OnBnClickedRetry();
        return WaitFor([&] { return dlg.Session().CurrentScreen() == CameraSession::Screen::Live; }, 15000) &&
               pictures(3);
    };
    auto cutStreams = [&](bool on) {
        options.disconnectAfterFrames = on ? 6 : -1;
        options.cutMidPart = on;
        camera.SetOptions(options);
    };
    auto streamCut = [&] {
        const int n = camera.StreamConnections();
        return WaitFor([&] { return camera.StreamConnections() > n; }, 15000) && pictures(3);
    };
    // Settled: pictures flowing on the one stream the camera serves.
    auto settled = [&] {
        cutStreams(false);
        return pictures(10) && WaitFor([&] { return camera.OpenStreams() == 1; }, 5000);
    };
    // Camera pictures the window handled, and posted to the pane, per picture sent.
    auto perPicture = [&](double* handled, double* posted) {
        const quint64 s0 = dlg.Feed().SampleCount(), p0 = dlg.VideoPane()->PostCount();
        const long f0 = camera.FramesSent();
        const bool ok = pictures(25);
        const double sent = double(std::max(1L, camera.FramesSent() - f0));
        *handled = double(dlg.Feed().SampleCount() - s0) / sent;
        *posted = double(dlg.VideoPane()->PostCount() - p0) / sent;
        return ok;
    };

    ASSERT_TRUE(pictures(10));
    ASSERT_TRUE(offAndOn());
    cutStreams(true);
    ASSERT_TRUE(streamCut());
    ASSERT_TRUE(settled());
    double handled1 = 0, posted1 = 0;
    ASSERT_TRUE(perPicture(&handled1, &posted1));
    const Held first = HeldBy(dlg, camera);
    ASSERT_EQ(first.streams, 1);
    ASSERT_EQ(first.buttons, 1);

    const int streams0 = camera.StreamConnections();
    for (int i = 0; i < 9; ++i) {
        cutStreams(true);
        ASSERT_TRUE(streamCut()) << i;
        ASSERT_TRUE(streamCut()) << i;
        ASSERT_TRUE(offAndOn()) << i;
    }
    ASSERT_GE(camera.StreamConnections() - streams0, 27);
    ASSERT_TRUE(settled());
    double handled = 0, posted = 0;
    ASSERT_TRUE(perPicture(&handled, &posted));
    // A worker of an earlier link may still be on its way out.
    WaitFor([&] { return HeldBy(dlg, camera) == first; }, 5000);
    EXPECT_EQ(HeldBy(dlg, camera), first);
    // Each picture sent reaches the frame path once and the pane at most
    // once (a picture or two in flight as the counts are read).
    EXPECT_LE(handled, 1.1);
    EXPECT_LE(posted, handled + 0.1);
    EXPECT_GT(handled, 0.5 * handled1) << handled1;
}

}  // namespace
