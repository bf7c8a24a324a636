// Compare mode and full screen in the main window, with the simulated USB
// camera: the compare window over the video area, the pen, Back, a camera
// lost in compare mode, a clip playing when Back is pressed, full screen.
#include "common/Controls.h"
#include "common/DeviceIni.h"
#include "mainwnd/QuorvelDlg.h"
#include "mainwnd/main_controls.h"

#include "app/QuorvelApp.h"
#include "view/FramePane.h"
#include "capture/UsbCamera.h"
#include "common/TestHome.h"
#include "compare/CompareDlg.h"
#include "mainwnd/FrameTimeDlg.h"
#include "widgets/GdipButton.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>
#include <functional>

namespace {

class CompareModeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteDeviceIni(home, true);
        theApp().CreateMediaRoots();
        theApp().CreateSharedFonts();
        dlg = std::make_unique<CQuorvelDlg>();
        // the Xvfb set-up: 1920 x 1080 with a 40 px work-area band
        dlg->SetScreenMetrics(MakeScreenMetrics(1920, 1080, 1040));
        dlg->OnInitDialog();
        dlg->show();
        dlg->OnFirstScan();
        ASSERT_NE(dlg->Feed().UsbCamera(), nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    }
    void TearDown() override
    {
        dlg.reset();
    }
    bool Shown(int id) const { return !dlg->Control(id)->isHidden(); }
    // the pane gets pictures from now on
    static bool Receives(FramePane* pane)
    {
        const quint64 n = pane->PostCount();
        return QTest::qWaitFor([&] { return pane->PostCount() > n + 2; }, 15000);
    }
    TestHome home;
    std::unique_ptr<CQuorvelDlg> dlg;
};

TEST_F(CompareModeTest, CompareWindowOverTheVideoAreaAndBack)
{
    ASSERT_TRUE(Receives(dlg->VideoPane()));
    Ctl(*dlg, 1005)->click();
    ASSERT_TRUE(dlg->CompareWindow());
    CComPareDLg* cmp = dlg->CompareWindow();
    EXPECT_TRUE(dlg->Feed().InCompareMode());
    EXPECT_EQ(cmp->m_nMode, 0);
    EXPECT_EQ(cmp->parentWidget(), dlg.get());
    EXPECT_EQ(cmp->geometry(), QRect(288, 113, 1344, 680));
    EXPECT_TRUE(cmp->isVisible());
    for (int id : {1012, 1016, 1008, 1003, 1004})
        EXPECT_TRUE(Shown(id)) << id;
    for (int id : {1011, 1005, 1006, 1013, 1001, 1002, 1027, 1023, 1096, 1026})
        EXPECT_FALSE(Shown(id)) << id;
    // Pen and Erase in the places of Full screen and Ruler
    EXPECT_EQ(dlg->Control(1016)->geometry(), dlg->Control(1001)->geometry());
    EXPECT_EQ(dlg->Control(1008)->geometry(), dlg->Control(1002)->geometry());
    // the live picture runs in the left pane; the strip sits on its corner
    EXPECT_EQ(dlg->Feed().UsbCamera()->PreviewPane(), cmp->LivePane());
    ASSERT_TRUE(Receives(cmp->LivePane()));
    EXPECT_EQ(dlg->FrameTimeStrip()->geometry(), QRect(288 + 17, 113 + 153, 250, 30));

    // Back: the video area again, the picture on it
    QPointer<CComPareDLg> gone(cmp);
    Ctl(*dlg, 1012)->click();
    EXPECT_TRUE(gone.isNull());
    EXPECT_FALSE(dlg->CompareWindow());
    EXPECT_FALSE(dlg->Feed().InCompareMode());
    for (int id : {1011, 1005, 1006, 1001, 1002, 1026, 1012})
        EXPECT_TRUE(Shown(id)) << id;
    for (int id : {1016, 1008, 1027})
        EXPECT_FALSE(Shown(id)) << id;
    EXPECT_EQ(dlg->Feed().UsbCamera()->PreviewPane(), dlg->VideoPane());
    EXPECT_TRUE(Receives(dlg->VideoPane()));
    EXPECT_EQ(dlg->FrameTimeStrip()->geometry().topLeft(), dlg->Control(1011)->geometry().topLeft());
}

TEST_F(CompareModeTest, PenFramesGoThroughTheFramePathAndBackAlwaysRunsThePicture)
{
    Ctl(*dlg, 1005)->click();
    CComPareDLg* cmp = dlg->CompareWindow();
    EXPECT_FALSE(dlg->Feed().IsComparePenActive());
    Ctl(*dlg, 1016)->click();
    EXPECT_EQ(cmp->m_bPen.load(), 1);
    EXPECT_TRUE(dlg->Feed().IsComparePenActive());
    EXPECT_FALSE(dlg->Feed().UsbCamera()->IsPreviewVisible());
    // the frame path now draws the left pane (stamped pictures) and keeps the last one
    ASSERT_TRUE(Receives(cmp->LivePane()));
    EXPECT_EQ(dlg->LastFrameCopy().at<cv::Vec3b>(0, 0), cv::Vec3b(151, 151, 151));
    // a stroke over the running picture
    const QPoint o = ControlOf(cmp, 1016)->pos();
    QTest::mousePress(cmp, Qt::LeftButton, {}, o + QPoint(100, 200));
    QTest::mouseMove(cmp, o + QPoint(300, 200));
    QTest::mouseRelease(cmp, Qt::LeftButton, {}, o + QPoint(300, 200));
    ASSERT_EQ(cmp->m_strokes.Count(), 1);
    ASSERT_TRUE(Receives(cmp->LivePane()));
    EXPECT_EQ(cmp->LivePane()->grab().toImage().pixel(200, 200), qRgb(255, 0, 0));
    // Erase
    Ctl(*dlg, 1008)->click();
    EXPECT_EQ(cmp->m_strokes.Count(), 0);
    // Pen off: the preview is back on the left pane
    Ctl(*dlg, 1016)->click();
    EXPECT_FALSE(dlg->Feed().IsComparePenActive());
    EXPECT_EQ(dlg->Feed().UsbCamera()->PreviewPane(), cmp->LivePane());
    EXPECT_TRUE(dlg->Feed().UsbCamera()->IsPreviewVisible());

    // paused in compare mode: the left pane keeps the last picture
    dlg->OnBnClickedPlay();
    EXPECT_EQ(dlg->Feed().m_bLive.load(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->Feed().m_bFreezeRequest.load() == 0; }, 10000));
    // Back: the picture runs again, whatever it was before
    Ctl(*dlg, 1012)->click();
    EXPECT_EQ(dlg->Feed().m_bLive.load(), 1);
    EXPECT_EQ(Ctl(*dlg, 1004)->m_nState, 1);
    EXPECT_EQ(Ctl(*dlg, 1016)->m_nState, 0);
    EXPECT_TRUE(Receives(dlg->VideoPane()));

    // a fresh window each time: nothing of the previous one survives
    Ctl(*dlg, 1006)->click();
    ASSERT_TRUE(dlg->CompareWindow());
    EXPECT_EQ(dlg->CompareWindow()->m_nMode, 1);
    EXPECT_EQ(dlg->CompareWindow()->m_strokes.Count(), 0);
    EXPECT_EQ(dlg->CompareWindow()->m_bPen.load(), 0);
    EXPECT_TRUE(dlg->CompareWindow()->m_strClipPath.isEmpty());
}

TEST_F(CompareModeTest, SnapStoresTheCompareWindowAsShown)
{
    Ctl(*dlg, 1005)->click();
    CComPareDLg* cmp = dlg->CompareWindow();
    Ctl(*dlg, 1016)->click();
    const QPoint o = ControlOf(cmp, 1016)->pos();
    QTest::mousePress(cmp, Qt::LeftButton, {}, o + QPoint(50, 300));
    QTest::mouseMove(cmp, o + QPoint(400, 300));
    QTest::mouseRelease(cmp, Qt::LeftButton, {}, o + QPoint(400, 300));
    ASSERT_TRUE(Receives(cmp->LivePane()));
    const QDir folder(dlg->Feed().ImageFolder());
    ASSERT_TRUE(folder.entryList({"*.bmp"}, QDir::Files).isEmpty());
    Ctl(*dlg, 1003)->click();
    QStringList files;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        files = folder.entryList({"*.bmp"}, QDir::Files);
        return !files.isEmpty() && dlg->Feed().LastImagePath() == folder.filePath(files[0]);
    }, 15000));
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(QRegularExpression("^\\d{14}\\.bmp$").match(files[0]).hasMatch()) << files[0].toStdString();
    EXPECT_EQ(dlg->Feed().LastImagePath(), folder.filePath(files[0]));
    QFile f(folder.filePath(files[0]));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray b = f.readAll();
    QImage shot;
    ASSERT_TRUE(shot.loadFromData(b, "BMP"));
    EXPECT_EQ(shot.size(), QSize(1344, 680));   // the window, not the camera picture
    EXPECT_EQ(shot.pixel(o + QPoint(200, 300)) & 0xFFFFFF, 0xFF0000u);   // the stroke
    EXPECT_TRUE(Shown(1106));   // the status line says where it went
}

TEST_F(CompareModeTest, WithTheRulerOnTheFramePathAloneDrawsThePanes)
{
    dlg->Feed().m_bShowRuler = 1;
    dlg->Feed().UsbCamera()->ShowPreview(false);   // as the ruler command leaves it
    Ctl(*dlg, 1005)->click();
    EXPECT_EQ(dlg->Feed().UsbCamera()->PreviewPane(), dlg->CompareWindow()->LivePane());
    EXPECT_FALSE(dlg->Feed().UsbCamera()->IsPreviewVisible());
    ASSERT_TRUE(Receives(dlg->CompareWindow()->LivePane()));   // through the frame path
    Ctl(*dlg, 1012)->click();
    EXPECT_FALSE(dlg->Feed().UsbCamera()->IsPreviewVisible());
    EXPECT_TRUE(Shown(1027));
    EXPECT_TRUE(Receives(dlg->VideoPane()));
}

TEST_F(CompareModeTest, CameraLostInCompareModeEndsIt)
{
    Ctl(*dlg, 1005)->click();
    Ctl(*dlg, 1016)->click();
    QPointer<CComPareDLg> cmp(dlg->CompareWindow());
    ASSERT_TRUE(Receives(cmp->LivePane()));
    WriteDeviceIni(home, false);
    dlg->OnDeviceChange();
    EXPECT_TRUE(cmp.isNull());
    EXPECT_FALSE(dlg->CompareWindow());
    EXPECT_FALSE(dlg->Feed().InCompareMode());
    EXPECT_FALSE(dlg->Feed().IsComparePenActive());
    // the screen of any lost camera, Back included
    for (int id : {1011, 1005, 1006, 1008, 1016, 1001, 1002, 1026, 1027, 1003, 1004, 1014, 1015, 1017})
        EXPECT_FALSE(Shown(id)) << id;
    EXPECT_TRUE(Shown(1012));
    EXPECT_TRUE(dlg->FrameTimeStrip()->isHidden());
    EXPECT_EQ(dlg->FrameTimeStrip()->geometry().topLeft(), dlg->Control(1011)->geometry().topLeft());
    QTest::qWait(300);   // whatever the camera still delivers goes nowhere gone

    // the camera comes back: live on the video area, compare mode can start again
    WriteDeviceIni(home, true);
    dlg->OnDeviceChange();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shown(1011); }, 15000));
    for (int id : {1005, 1006, 1001, 1002, 1003, 1004})
        EXPECT_TRUE(Shown(id)) << id;
    EXPECT_FALSE(Shown(1016));
    Ctl(*dlg, 1005)->click();
    EXPECT_TRUE(dlg->Feed().InCompareMode());
}

TEST_F(CompareModeTest, BackWhileAClipPlays)
{
    const QString clip = dlg->Feed().VideoFolder() + "/1405-0001.avi";
    QProcess ff;
    ff.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=25",
                        "-t", "3", "-c:v", "mjpeg", "-f", "avi", clip});
    ASSERT_TRUE(ff.waitForFinished(60000));
    ASSERT_EQ(ff.exitCode(), 0);
    Ctl(*dlg, 1006)->click();
    CComPareDLg* cmp = dlg->CompareWindow();
    cmp->m_chooseFile = [&](const QString&, const QString&) { return clip; };
    cmp->OnStnDblclkClip();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cmp->Surface().DisplayedCount() > 2; }, 20000));
    QPointer<CComPareDLg> gone(cmp);
    Ctl(*dlg, 1012)->click();
    EXPECT_TRUE(gone.isNull());
    EXPECT_FALSE(dlg->Feed().InCompareMode());
    EXPECT_TRUE(Receives(dlg->VideoPane()));
}

TEST_F(CompareModeTest, FullScreenAndBack)
{
    const QRect normal = dlg->Control(1011)->geometry();
    ASSERT_EQ(dlg->rect(), QRect(0, 0, 1920, 1040));
    const int hidden[] = {1017, 1012, 1010, 1005, 1006, 1001, 1002, 1026, 1003, 1015, 1014, 1004};
    Ctl(*dlg, 1001)->click();
    EXPECT_TRUE(dlg->IsFullScreen());
    EXPECT_EQ(dlg->Control(1011)->geometry(), QRect(71, 40, 1777, 1000));
    for (int id : hidden)
        EXPECT_FALSE(Shown(id)) << id;
    EXPECT_TRUE(Shown(1009));   // Close stays
    EXPECT_TRUE(Shown(1011));
    EXPECT_EQ(dlg->FrameTimeStrip()->geometry(), QRect(71, 40, 250, 30));
    EXPECT_EQ(dlg->Control(1027)->geometry().bottomRight(), QPoint(71 + 1777 - 1, 40 + 1000 - 1));
    EXPECT_EQ(dlg->Feed().UsbCamera()->PreviewPane(), dlg->VideoPane());
    EXPECT_TRUE(Receives(dlg->VideoPane()));

    // Close leaves full screen; every control it hid is back, Back included
    dlg->OnBnClickedClose();
    EXPECT_FALSE(dlg->IsFullScreen());
    for (int id : hidden)
        EXPECT_TRUE(Shown(id)) << id;
    EXPECT_EQ(dlg->Control(1011)->geometry(), normal);
    EXPECT_TRUE(Receives(dlg->VideoPane()));

    // paused stays paused through full screen
    dlg->OnBnClickedPlay();
    Ctl(*dlg, 1001)->click();
    EXPECT_EQ(dlg->Feed().m_bLive.load(), 0);
    EXPECT_FALSE(dlg->Feed().UsbCamera()->IsPreviewVisible());
    dlg->OnBnClickedClose();
    EXPECT_EQ(dlg->Feed().m_bLive.load(), 0);

    // not from compare mode
    dlg->OnBnClickedPlay();
    Ctl(*dlg, 1005)->click();
    dlg->EnterFullScreen();
    EXPECT_FALSE(dlg->IsFullScreen());
    EXPECT_TRUE(dlg->Feed().InCompareMode());
}

// Full screen has a way out besides Close: Escape (through the window's
// end-key filter, which still keeps it from ending the window), and a double
// click on the picture; neither does anything outside full screen.
TEST_F(CompareModeTest, EscapeAndADoubleClickOnThePictureLeaveFullScreen)
{
    const QRect normal = dlg->Control(1011)->geometry();
    struct Case {
        const char* what;
        std::function<void()> act;
    } cases[] = {
        {"Escape", [&] { QTest::keyClick(dlg.get(), Qt::Key_Escape); }},
        {"Escape on a button", [&] { QTest::keyClick(dlg->Control(1009), Qt::Key_Escape); }},
        {"double click", [&] { QTest::mouseDClick(dlg->VideoPane(), Qt::LeftButton, {}, QPoint(200, 150)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ctl(*dlg, 1001)->click();
        ASSERT_TRUE(dlg->IsFullScreen());
        ASSERT_NE(dlg->Control(1011)->geometry(), normal);
        c.act();
        EXPECT_FALSE(dlg->IsFullScreen());
        EXPECT_EQ(dlg->Control(1011)->geometry(), normal);
        for (int id : {1012, 1001, 1003, 1004, 1015})
            EXPECT_TRUE(Shown(id)) << id;
        EXPECT_TRUE(Receives(dlg->VideoPane()));
        // outside full screen: nothing happens, the window stays
        c.act();
        EXPECT_FALSE(dlg->IsFullScreen());
        EXPECT_EQ(dlg->Control(1011)->geometry(), normal);
        EXPECT_TRUE(dlg->isVisible());
    }
    // Enter is no way out
    Ctl(*dlg, 1001)->click();
    QTest::keyClick(dlg.get(), Qt::Key_Return);
    EXPECT_TRUE(dlg->IsFullScreen());
}

TEST_F(CompareModeTest, RecordingIsFinishedBeforeCompareModeAndFullScreen)
{
    const std::function<void()> enter[] = {[&] { Ctl(*dlg, 1005)->click(); },
                                           [&] { Ctl(*dlg, 1006)->click(); },
                                           [&] { Ctl(*dlg, 1001)->click(); }};
    for (const auto& go : enter) {
        ASSERT_TRUE(dlg->StartRecording());
        ASSERT_EQ(dlg->Feed().m_bRecording.load(), 1);
        go();
        EXPECT_EQ(dlg->Feed().m_bRecording.load(), 0);
        EXPECT_EQ(Ctl(*dlg, 1015)->m_nState, 0);
        if (dlg->Feed().InCompareMode())
            Ctl(*dlg, 1012)->click();
        else
            dlg->OnBnClickedClose();   // leaves full screen
        EXPECT_FALSE(dlg->IsFullScreen());
    }
    // every clip is complete in the customer's folder
    ASSERT_TRUE(dlg->Feed().DrainDisk(10000));
    EXPECT_EQ(QDir(dlg->Feed().VideoFolder()).entryList({"*.avi"}, QDir::Files).size(), 3);
}

TEST_F(CompareModeTest, CameraLostInFullScreenComesBackToTheNormalLayout)
{
    const QRect normal = dlg->Control(1011)->geometry();
    Ctl(*dlg, 1001)->click();
    ASSERT_EQ(dlg->IsFullScreen(), 1);
    WriteDeviceIni(home, false);
    dlg->OnDeviceChange();
    EXPECT_FALSE(dlg->IsFullScreen());
    EXPECT_EQ(dlg->Control(1011)->geometry(), normal);
    EXPECT_TRUE(Shown(1013) || Shown(1023));   // searching, or no camera
    for (int id : {1011, 1003, 1004, 1005, 1006, 1001})
        EXPECT_FALSE(Shown(id)) << id;
    EXPECT_TRUE(Shown(1012));   // Back is there again
}

}  // namespace
