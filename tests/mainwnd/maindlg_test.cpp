// The main window: frame path, camera flags and screens, the ways it ends.
#include "common/DeviceIni.h"
#include "mainwnd/QuorvelDlg.h"
#include "mainwnd/main_controls.h"

#include "app/QuorvelApp.h"
#include "app/StartPageDlg.h"
#include "view/FramePane.h"
#include "common/TestHome.h"
#include "common/Wait.h"
#include "widgets/CopyRight.h"
#include "widgets/GdipButton.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <QLabel>
#include <QRegularExpression>
#include "mainwnd/FrameTimeDlg.h"

namespace {

struct Terminated {
    int code;
};

class MainDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteDeviceIni(home, false);
        theApp().CreateMediaRoots();
        CQuorvelApp::SetTerminateHookForTests([](int code) { throw Terminated{code}; });
    }
    void TearDown() override
    {
        CQuorvelApp::SetTerminateHookForTests({});
    }
    static bool Shown(CQuorvelDlg& d, int id) { return !d.Control(id)->isHidden(); }
    TestHome home;
};

cv::Mat Picture(int w, int h, int v)
{
    return cv::Mat(h, w, CV_8UC3, cv::Scalar(v, v, v));
}

TEST_F(MainDlgTest, FrameWhilePausedChangesNothing)
{
    CQuorvelDlg dlg;
    dlg.OnDeviceProbedMsg(0);   // a Wi-Fi camera's live screen
    dlg.OnStreamRunningMsg(1);
    cv::Mat f = Picture(1280, 720, 60);
    dlg.Feed().ProcessFrame(&f);
    const cv::Mat before = dlg.LastFrameCopy();
    const quint64 posts = dlg.VideoPane()->PostCount();

    dlg.OnBnClickedPlay();   // pause
    EXPECT_EQ(dlg.Feed().m_bLive.load(), 0);
    EXPECT_EQ(dlg.Feed().m_bFreezeRequest.load(), 1);
    EXPECT_EQ(Ctl(dlg, 1004)->m_nState, 0);
    const void* data = dlg.Feed().LastFrameBuffer();
    cv::Mat g = Picture(640, 480, 200);
    const cv::Mat gBefore = g.clone();
    dlg.Feed().ProcessFrame(&g);
    EXPECT_EQ(dlg.Feed().LastFrameBuffer(), data);
    EXPECT_EQ(cv::norm(dlg.LastFrameCopy(), before, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(g, gBefore, cv::NORM_INF), 0);   // not stamped either
    EXPECT_EQ(dlg.VideoPane()->PostCount(), posts);

    dlg.OnBnClickedPlay();   // live again
    EXPECT_EQ(dlg.Feed().m_bLive.load(), 1);
    EXPECT_EQ(dlg.Feed().m_bFreezeRequest.load(), 0);
    EXPECT_EQ(Ctl(dlg, 1004)->m_nState, 1);
}

TEST_F(MainDlgTest, FramesOfOtherSizesReplaceTheLastPicture)
{
    CQuorvelDlg dlg;
    EXPECT_EQ(dlg.LastFrameCopy().size(), cv::Size(1280, 720));
    // 640 x 480 (USB VGA), 800 x 600 (a Wi-Fi picture of another width), back to 720p
    for (cv::Size s : {cv::Size(640, 480), cv::Size(800, 600), cv::Size(1280, 720)}) {
        SCOPED_TRACE(s.width);
        cv::Mat f = Picture(s.width, s.height, 0);
        ASSERT_NO_THROW(dlg.Feed().ProcessFrame(&f));
        const cv::Mat last = dlg.LastFrameCopy();
        ASSERT_EQ(last.size(), s);
        EXPECT_EQ(last.type(), CV_8UC3);
        // stamped: grey band in the corner, and the pane got the same picture
        EXPECT_EQ(last.at<cv::Vec3b>(0, 0), cv::Vec3b(151, 151, 151));
        EXPECT_EQ(cv::norm(last, f, cv::NORM_INF), 0);
        EXPECT_EQ(dlg.VideoPane()->Latest().size(), QSize(s.width, s.height));
    }
}

TEST_F(MainDlgTest, FramesAlsoKeepTheClockStripCurrent)
{
    // A camera that delivers only frames must not leave an empty strip over
    // the picture's stamp.
    CQuorvelDlg dlg;
    dlg.show();
    ASSERT_NE(dlg.FrameTimeStrip(), nullptr);
    cv::Mat f = Picture(800, 600, 0);
    dlg.Feed().ProcessFrame(&f);
    QCoreApplication::processEvents();
    EXPECT_TRUE(QRegularExpression("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}$")
                    .match(dlg.FrameTimeStrip()->ClockText())
                    .hasMatch())
        << dlg.FrameTimeStrip()->ClockText().toStdString();
}

TEST_F(MainDlgTest, RulerIsDrawnOnLiveFramesAndOnThePausedPicture)
{
    CQuorvelDlg dlg;
    dlg.Feed().m_bShowRuler = 1;
    cv::Mat f = Picture(640, 480, 255);
    dlg.Feed().ProcessFrame(&f);
    // The shown picture carries the ruler ...
    auto red = [](const QImage& img) {
        const QImage im = img.convertToFormat(QImage::Format_RGB32);
        int n = 0;
        for (int y = 0; y < im.height(); ++y)
            for (int x = 0; x < im.width(); ++x)
                n += qRed(im.pixel(x, y)) > 180 && qGreen(im.pixel(x, y)) < 80 && qBlue(im.pixel(x, y)) < 80;
        return n;
    };
    EXPECT_GT(red(dlg.VideoPane()->Latest()), 100);
    // ... the kept one does not: a scale chosen while paused must not write
    // its labels over those of the old scale.
    EXPECT_EQ(dlg.LastFrameCopy().at<cv::Vec3b>(240, 600), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(dlg.LastFrameCopy().at<cv::Vec3b>(400, 320), cv::Vec3b(255, 255, 255));
    dlg.show();
    QCoreApplication::processEvents();
    dlg.Feed().m_bLive = 0;   // paused (no camera here to pause through the session)
    dlg.update();
    QCoreApplication::processEvents();
    const quint64 posts = dlg.VideoPane()->PostCount();
    dlg.Feed().m_nScaleIndex = 1;
    dlg.repaint();
    QCoreApplication::processEvents();
    EXPECT_GT(dlg.VideoPane()->PostCount(), posts);   // redrawn with the new scale
    EXPECT_GT(red(dlg.VideoPane()->Latest()), 100);
}

TEST_F(MainDlgTest, FinishRecordingIsInertWhileNothingRecords)
{
    CQuorvelDlg dlg;
    dlg.Feed().m_nRecordSeconds = 5;
    Ctl(dlg, 1015)->m_nState = 1;
    dlg.FinishRecording();
    EXPECT_EQ(dlg.Feed().m_nRecordSeconds.load(), 5);
    EXPECT_EQ(Ctl(dlg, 1015)->m_nState, 1);
}

TEST_F(MainDlgTest, CameraFlagsAndScreens)
{
    CQuorvelDlg dlg;
    for (int id : {1023, 1096, 1022})   // as initialisation leaves them
        dlg.Control(id)->hide();
    dlg.ShowCaptureControls(0);
    // window opens: Searching
    EXPECT_FALSE(dlg.Feed().Camera().Usb());
    EXPECT_FALSE(dlg.Feed().Camera().Wifi());
    EXPECT_TRUE(Shown(dlg, 1013));
    EXPECT_FALSE(Shown(dlg, 1011));

    struct Step {
        const char* event;
        std::function<void()> run;
        int usb, wifi;
        bool live, noCamera, searching;
    };
    const Step steps[] = {
        {"Wi-Fi answered", [&] { dlg.OnDeviceProbedMsg(0); }, 0, 1, false, false, true},
        {"stream opened", [&] { dlg.OnStreamRunningMsg(1); }, 0, 1, true, false, false},
        {"probe gave up", [&] { dlg.OnDeviceProbedMsg(1); }, 0, 0, false, true, false},
        {"Retry", [&] { dlg.OnBnClickedRetry(); }, 0, 0, false, false, true},
        {"back to searching", [&] { dlg.OnBackToSearchingMsg(); }, 0, 0, false, false, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.event);
        s.run();
        EXPECT_EQ(dlg.Feed().Camera().Usb(), s.usb != 0);
        EXPECT_EQ(dlg.Feed().Camera().Wifi(), s.wifi != 0);
        EXPECT_EQ(Shown(dlg, 1011), s.live);
        for (int id : {1003, 1004, 1015, 1026})
            EXPECT_EQ(Shown(dlg, id), s.live) << id;
        // What works on stored pictures stays without a camera too.
        for (int id : {1005, 1006, 1014, 1017})
            EXPECT_EQ(Shown(dlg, id), s.live || s.noCamera) << id;
        EXPECT_EQ(Shown(dlg, 1023), s.noCamera);
        EXPECT_EQ(Shown(dlg, 1096), s.noCamera);
        EXPECT_EQ(Shown(dlg, 1022), s.noCamera);
        EXPECT_EQ(Shown(dlg, 1013), s.searching);
        EXPECT_EQ(Ctl(dlg, 1004)->m_nState, s.live ? 1 : 0);
    }
    // a late "stream running" of a camera the probe gave up on shows nothing
    dlg.OnDeviceProbedMsg(1);
    dlg.OnStreamRunningMsg(1);
    EXPECT_TRUE(Shown(dlg, 1023));
    EXPECT_FALSE(Shown(dlg, 1011));
    // a camera going live after a failed probe leaves no No camera picture behind
    WriteDeviceIni(home, true);
    dlg.OnDeviceChange();
    EXPECT_TRUE(dlg.Feed().Camera().Usb());
    EXPECT_FALSE(Shown(dlg, 1023));
    EXPECT_FALSE(Shown(dlg, 1022));
    EXPECT_TRUE(Shown(dlg, 1011));
}

TEST_F(MainDlgTest, SimulatedUsbCameraGoesLiveFreezesAndIsLost)
{
    WriteDeviceIni(home, true);
    CQuorvelDlg dlg;
    dlg.ShowCaptureControls(0);
    dlg.OnFirstScan();
    ASSERT_TRUE(dlg.Feed().Camera().Usb());
    ASSERT_NE(dlg.Feed().UsbCamera(), nullptr);
    EXPECT_TRUE(Shown(dlg, 1011));
    EXPECT_FALSE(Shown(dlg, 1013));
    EXPECT_EQ(dlg.Feed().m_nFrameWidth.load(), 1280);
    EXPECT_GT(dlg.Feed().Formats().size(), 0);
    // the preview reaches the pane
    const quint64 posts = dlg.VideoPane()->PostCount();
    QTRY_VERIFY_WITH_TIMEOUT(dlg.VideoPane()->PostCount() > posts + 3, 10000);

    // Play/Pause freezes: the camera hands over the frozen picture, then no more posts
    dlg.OnBnClickedPlay();
    QTRY_VERIFY_WITH_TIMEOUT(dlg.Feed().m_bFreezeRequest.load() == 0, 10000);
    const cv::Mat frozen = dlg.LastFrameCopy();
    EXPECT_GT(cv::norm(frozen, cv::NORM_INF), 0);   // a real picture, not the black start
    // The camera goes on sampling while paused: a few of its pictures settle
    // what was under way, more of them post nothing.
    auto samplesPass = [&](quint64 n) {
        const quint64 until = dlg.Feed().SampleCount() + n;
        return WaitFor([&] { return dlg.Feed().SampleCount() >= until; });
    };
    ASSERT_TRUE(samplesPass(3));
    const quint64 pausedPosts = dlg.VideoPane()->PostCount();
    ASSERT_TRUE(samplesPass(10));
    EXPECT_LE(dlg.VideoPane()->PostCount(), pausedPosts + 1);
    EXPECT_EQ(cv::norm(dlg.LastFrameCopy(), frozen, cv::NORM_INF), 0);
    dlg.OnBnClickedPlay();
    QTRY_VERIFY_WITH_TIMEOUT(dlg.VideoPane()->PostCount() > pausedPosts + 5, 10000);

    // the camera goes away: Searching, a new probe; the next camera starts live
    WriteDeviceIni(home, false);
    dlg.OnDeviceChange();
    EXPECT_FALSE(dlg.Feed().Camera().Usb());
    EXPECT_EQ(dlg.Feed().UsbCamera(), nullptr);
    EXPECT_EQ(dlg.Feed().m_bLive.load(), 1);
    EXPECT_FALSE(Shown(dlg, 1011));
    EXPECT_TRUE(Shown(dlg, 1013));
}

TEST_F(MainDlgTest, CloseAndBackEndTheProcess)
{
    CQuorvelDlg dlg;
    std::vector<std::string> calls;
    dlg.SetRestart([&] { calls.push_back("restart"); return true; });
    try {
        dlg.OnBnClickedClose();
        ADD_FAILURE() << "Close returned";
    } catch (const Terminated& t) {
        EXPECT_EQ(t.code, 0);
    }
    EXPECT_TRUE(calls.empty());   // Close does not restart

    try {
        dlg.OnBnClickedBack();
        ADD_FAILURE() << "Back returned";
    } catch (const Terminated& t) {
        EXPECT_EQ(t.code, 0);
    }
    EXPECT_EQ(calls, std::vector<std::string>{"restart"});
    EXPECT_EQ(dlg.RestartRequested(), 1);
}

TEST_F(MainDlgTest, OpenedWindowLayoutIdsAndKeys)
{
    CQuorvelDlg dlg;
    dlg.show();
    ASSERT_TRUE(dlg.Initialised());
    // The test screen has no taskbar: 1920 x 1080.
    EXPECT_EQ(dlg.geometry(), QRect(0, 0, 1920, 1080));
    EXPECT_EQ(dlg.Control(1011)->geometry(), QRect(334, 88, 1251, 704));
    for (int id : {1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1013,
                   1014, 1015, 1016, 1017, 1022, 1023, 1026, 1027, 1035, 1036, 1096, 1106, 1110})
        EXPECT_NE(dlg.Control(id), nullptr) << id;
    // every image button has its caption
    EXPECT_EQ(Ctl(dlg, 1004)->m_strText, CQuorvelApp::GetLanguageText("IDS_BTN_PLAY"));
    EXPECT_EQ(Ctl(dlg, 1004)->m_strAltText, CQuorvelApp::GetLanguageText("IDS_BTN_PAUSE"));
    EXPECT_TRUE(Ctl(dlg, 1004)->m_bToggle);
    EXPECT_EQ(Ctl(dlg, 1026)->m_strText, QStringLiteral(" 1280*720 "));
    EXPECT_EQ(Ctl(dlg, 1022)->m_strText, CQuorvelApp::GetLanguageText("IDS_BTN_RETRY"));
    // the searching screen; the first scan is a second away
    EXPECT_TRUE(Shown(dlg, 1013));
    EXPECT_FALSE(Shown(dlg, 1011));
    EXPECT_FALSE(Shown(dlg, 1027));
    EXPECT_FALSE(Shown(dlg, 1016));
    auto* scan = dlg.findChild<QTimer*>("timer14");
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->interval(), 1000);
    // Enter and Escape do nothing
    for (Qt::Key k : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(&dlg, k);
        QTest::keyClick(Ctl(dlg, 1004), k);
    }
    EXPECT_TRUE(dlg.isVisible());
    // the probe fails on the closed loopback port: No camera
    QTRY_VERIFY_WITH_TIMEOUT(Shown(dlg, 1022), 15000);
    EXPECT_TRUE(Shown(dlg, 1023));
    EXPECT_FALSE(Shown(dlg, 1013));
}

TEST_F(MainDlgTest, TaskbarScreenGivesThe1040Window)
{
    CQuorvelDlg dlg;
    dlg.SetScreenMetrics(MakeScreenMetrics(1920, 1080, 1040));
    dlg.ArrangeControls();
    EXPECT_EQ(dlg.size(), QSize(1920, 1040));
    EXPECT_EQ(dlg.Control(1011)->geometry(), QRect(357, 84, 1205, 678));
    EXPECT_EQ(dlg.Control(1013)->size(), QSize(400, 300));
}

TEST_F(MainDlgTest, CustomerFoldersStayInsideTheMediaRoots)
{
    CurrentCustomer customer;
    customer.selected = true;
    MemberInfo::SetField(customer.member.Name, QStringLiteral("../../evil"));
    const QString img = theApp().m_strImageRoot;
    QDir().mkpath(img + "/____evil");
    QFile(img + "/____evil/20240101000000.bmp").open(QIODevice::WriteOnly);
    QFile(img + "/____evil/20240503142205.bmp").open(QIODevice::WriteOnly);
    {
        CQuorvelDlg dlg(customer);
        dlg.OnInitDialog();
        EXPECT_EQ(QFileInfo(dlg.Feed().ImageFolder()).dir().canonicalPath(),
                  QFileInfo(img).canonicalFilePath());
        EXPECT_EQ(QFileInfo(dlg.Feed().VideoFolder()).dir().canonicalPath(),
                  QFileInfo(theApp().m_strVideoRoot).canonicalFilePath());
        EXPECT_TRUE(QFileInfo(dlg.Feed().VideoFolder()).isDir());
        EXPECT_EQ(dlg.Feed().LastImagePath(), img + "/____evil/20240503142205.bmp");
    }
    customer.selected = false;
    {
        CQuorvelDlg dlg(customer);
        dlg.OnInitDialog();
        EXPECT_EQ(dlg.Feed().ImageFolder(), img + "/Guest");
        EXPECT_TRUE(QFileInfo(dlg.Feed().ImageFolder()).isDir());
        EXPECT_TRUE(dlg.Feed().LastImagePath().isEmpty());
    }
}

TEST_F(MainDlgTest, TheTitleBandNamesTheCustomerOrTheGuest)
{
    CStartPageDlg page;   // loads the pack of Setup.ini (language 0)
    CurrentCustomer customer;
    MemberInfo::SetField(customer.member.Number, QStringLiteral("0042"));
    MemberInfo::SetField(customer.member.Name, QString::fromUtf8("Ana Núñez"));
    for (int selected : {1, 0}) {
        SCOPED_TRACE(selected);
        customer.selected = selected == 1;
        CQuorvelDlg dlg(customer);
        dlg.OnInitDialog();
        auto* label = dlg.findChild<QLabel*>("CustomerTitle");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), selected ? QString::fromUtf8("0042  Ana Núñez")
                                          : CQuorvelApp::GetLanguageText("IDS_MEMBER_CUSTOMER"));
        EXPECT_FALSE(label->text().isEmpty());
        EXPECT_FALSE(label->isHidden());
        // In the title band, right of the title, clear of the window buttons.
        const QRect band = dlg.Control(1007)->geometry();
        EXPECT_TRUE(band.contains(label->geometry())) << label->geometry().x() << "," << label->geometry().width();
        EXPECT_GT(label->geometry().left(), dlg.Control(1035)->geometry().right());
    }
}

TEST_F(MainDlgTest, MiddleButtonTimerOpensTheCopyrightBox)
{
    CQuorvelDlg dlg;
    QString seen;
    QTimer::singleShot(200, [&] {
        if (QWidget* m = QApplication::activeModalWidget()) {
            seen = m->metaObject()->className();
            static_cast<QDialog*>(m)->reject();
        }
    });
    QTimer fallback;
    fallback.setSingleShot(true);
    QObject::connect(&fallback, &QTimer::timeout, [] {
        if (auto* m = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            m->reject();
    });
    fallback.start(5000);
    dlg.OnCopyRightTimer();
    EXPECT_EQ(seen, QStringLiteral("CCopyRight"));
    auto* t13 = dlg.findChild<QTimer*>("timer13");
    ASSERT_NE(t13, nullptr);
    EXPECT_FALSE(t13->isActive());
    EXPECT_EQ(t13->interval(), 20000);
}

}  // namespace
