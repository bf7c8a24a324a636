// Compare mode and full screen in the main window, with the simulated USB
// camera: the compare window over the video area, the pen, Back, a camera
// lost in compare mode, a clip playing when Back is pressed, full screen.
#include "common/Controls.h"
#include "common/DeviceIni.h"
#include "mainwnd/QuorvelDlg.h"

#include "app/QuorvelApp.h"
#include "capture/FramePane.h"
#include "capture/UsbCamera.h"
#include "common/TestHome.h"
#include "compare/CompareDlg.h"
#include "compare/FrameTimeDlg.h"
#include "widgets/GdipButton.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class CompareModeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteDeviceIni(home, true);
        g_bUsbCamera = 0;
        g_bWifiCamera = 0;
        g_bCompareLive = 0;
        theApp().CreateMediaRoots();
        theApp().CreateSharedFonts();
        dlg = std::make_unique<CQuorvelDlg>();
        // the Xvfb set-up: 1920 x 1080 with a 40 px work-area band
        dlg->SetScreenMetrics(MakeScreenMetrics(1920, 1080, 1040));
        dlg->OnInitDialog();
        dlg->show();
        g_pMainDlg = dlg.get();
        dlg->OnFirstScan();
        ASSERT_NE(dlg->m_pCamera, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    }
    void TearDown() override
    {
        dlg.reset();
        g_pMainDlg = nullptr;
        g_bUsbCamera = 0;
        g_bCompareLive = 0;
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
    ASSERT_TRUE(Receives(dlg->m_pVideo));
    dlg->m_btnCompareImage->click();
    ASSERT_TRUE(dlg->m_pCompareDlg);
    CComPareDLg* cmp = dlg->m_pCompareDlg.get();
    EXPECT_EQ(g_bCompareLive.load(), 1);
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
    EXPECT_EQ(dlg->m_pCamera->PreviewPane(), cmp->LivePane());
    ASSERT_TRUE(Receives(cmp->LivePane()));
    EXPECT_EQ(dlg->m_pFrameTimeDlg->geometry(), QRect(288 + 17, 113 + 153, 250, 30));

    // Back: the video area again, the picture on it
    QPointer<CComPareDLg> gone(cmp);
    dlg->m_btnBack->click();
    EXPECT_TRUE(gone.isNull());
    EXPECT_FALSE(dlg->m_pCompareDlg);
    EXPECT_EQ(g_bCompareLive.load(), 0);
    for (int id : {1011, 1005, 1006, 1001, 1002, 1026, 1012})
        EXPECT_TRUE(Shown(id)) << id;
    for (int id : {1016, 1008, 1027})
        EXPECT_FALSE(Shown(id)) << id;
    EXPECT_EQ(dlg->m_pCamera->PreviewPane(), dlg->m_pVideo);
    EXPECT_TRUE(Receives(dlg->m_pVideo));
    EXPECT_EQ(dlg->m_pFrameTimeDlg->geometry().topLeft(), dlg->Control(1011)->geometry().topLeft());
}

TEST_F(CompareModeTest, PenFramesGoThroughTheFramePathAndBackAlwaysRunsThePicture)
{
    dlg->m_btnCompareImage->click();
    CComPareDLg* cmp = dlg->m_pCompareDlg.get();
    EXPECT_FALSE(dlg->IsComparePenActive());
    dlg->m_btnPen->click();
    EXPECT_EQ(cmp->m_bPen.load(), 1);
    EXPECT_TRUE(dlg->IsComparePenActive());
    EXPECT_FALSE(dlg->m_pCamera->IsPreviewVisible());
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
    dlg->m_btnErase->click();
    EXPECT_EQ(cmp->m_strokes.Count(), 0);
    // Pen off: the preview is back on the left pane
    dlg->m_btnPen->click();
    EXPECT_FALSE(dlg->IsComparePenActive());
    EXPECT_EQ(dlg->m_pCamera->PreviewPane(), cmp->LivePane());
    EXPECT_TRUE(dlg->m_pCamera->IsPreviewVisible());

    // paused in compare mode: the left pane keeps the last picture
    dlg->OnBnClickedPlay();
    EXPECT_EQ(dlg->m_bLive.load(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->m_bFreezeRequest.load() == 0; }, 10000));
    // Back: the picture runs again, whatever it was before
    dlg->m_btnBack->click();
    EXPECT_EQ(dlg->m_bLive.load(), 1);
    EXPECT_EQ(dlg->m_btnPlay->m_nState, 1);
    EXPECT_EQ(dlg->m_btnPen->m_nState, 0);
    EXPECT_TRUE(Receives(dlg->m_pVideo));

    // a fresh window each time: nothing of the previous one survives
    dlg->m_btnCompareVideo->click();
    ASSERT_TRUE(dlg->m_pCompareDlg);
    EXPECT_EQ(dlg->m_pCompareDlg->m_nMode, 1);
    EXPECT_EQ(dlg->m_pCompareDlg->m_strokes.Count(), 0);
    EXPECT_EQ(dlg->m_pCompareDlg->m_bPen.load(), 0);
    EXPECT_TRUE(dlg->m_pCompareDlg->m_strClipPath.isEmpty());
}

TEST_F(CompareModeTest, SnapStoresTheCompareWindowAsShown)
{
    dlg->m_btnCompareImage->click();
    CComPareDLg* cmp = dlg->m_pCompareDlg.get();
    dlg->m_btnPen->click();
    const QPoint o = ControlOf(cmp, 1016)->pos();
    QTest::mousePress(cmp, Qt::LeftButton, {}, o + QPoint(50, 300));
    QTest::mouseMove(cmp, o + QPoint(400, 300));
    QTest::mouseRelease(cmp, Qt::LeftButton, {}, o + QPoint(400, 300));
    ASSERT_TRUE(Receives(cmp->LivePane()));
    const QDir folder(dlg->m_strImageFolder);
    ASSERT_TRUE(folder.entryList({"*.bmp"}, QDir::Files).isEmpty());
    dlg->m_btnSnap->click();
    QStringList files;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        files = folder.entryList({"*.bmp"}, QDir::Files);
        return !files.isEmpty();
    }, 15000));
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(QRegularExpression("^\\d{14}\\.bmp$").match(files[0]).hasMatch()) << files[0].toStdString();
    EXPECT_EQ(dlg->m_strLastImagePath, folder.filePath(files[0]));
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
    dlg->m_bShowRuler = 1;
    dlg->m_pCamera->ShowPreview(false);   // as the ruler command leaves it
    dlg->m_btnCompareImage->click();
    EXPECT_EQ(dlg->m_pCamera->PreviewPane(), dlg->m_pCompareDlg->LivePane());
    EXPECT_FALSE(dlg->m_pCamera->IsPreviewVisible());
    ASSERT_TRUE(Receives(dlg->m_pCompareDlg->LivePane()));   // through the frame path
    dlg->m_btnBack->click();
    EXPECT_FALSE(dlg->m_pCamera->IsPreviewVisible());
    EXPECT_TRUE(Shown(1027));
    EXPECT_TRUE(Receives(dlg->m_pVideo));
}

TEST_F(CompareModeTest, CameraLostInCompareModeEndsIt)
{
    dlg->m_btnCompareImage->click();
    dlg->m_btnPen->click();
    QPointer<CComPareDLg> cmp(dlg->m_pCompareDlg.get());
    ASSERT_TRUE(Receives(cmp->LivePane()));
    WriteDeviceIni(home, false);
    dlg->OnDeviceChange();
    EXPECT_TRUE(cmp.isNull());
    EXPECT_FALSE(dlg->m_pCompareDlg);
    EXPECT_EQ(g_bCompareLive.load(), 0);
    EXPECT_FALSE(dlg->IsComparePenActive());
    // the screen of any lost camera, Back included
    for (int id : {1011, 1005, 1006, 1008, 1016, 1001, 1002, 1026, 1027, 1003, 1004, 1014, 1015, 1017})
        EXPECT_FALSE(Shown(id)) << id;
    EXPECT_TRUE(Shown(1012));
    EXPECT_TRUE(dlg->m_pFrameTimeDlg->isHidden());
    EXPECT_EQ(dlg->m_pFrameTimeDlg->geometry().topLeft(), dlg->Control(1011)->geometry().topLeft());
    QTest::qWait(300);   // whatever the camera still delivers goes nowhere gone

    // the camera comes back: live on the video area, compare mode can start again
    WriteDeviceIni(home, true);
    dlg->OnDeviceChange();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shown(1011); }, 15000));
    for (int id : {1005, 1006, 1001, 1002, 1003, 1004})
        EXPECT_TRUE(Shown(id)) << id;
    EXPECT_FALSE(Shown(1016));
    dlg->m_btnCompareImage->click();
    EXPECT_EQ(g_bCompareLive.load(), 1);
}

TEST_F(CompareModeTest, BackWhileAClipPlays)
{
    const QString clip = dlg->m_strVideoFolder + "/1405-0001.avi";
    QProcess ff;
    ff.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=25",
                        "-t", "3", "-c:v", "mjpeg", "-f", "avi", clip});
    ASSERT_TRUE(ff.waitForFinished(60000));
    ASSERT_EQ(ff.exitCode(), 0);
    dlg->m_btnCompareVideo->click();
    CComPareDLg* cmp = dlg->m_pCompareDlg.get();
    cmp->m_chooseFile = [&](const QString&, const QString&) { return clip; };
    cmp->OnStnDblclkClip();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cmp->Surface().DisplayedCount() > 2; }, 20000));
    QPointer<CComPareDLg> gone(cmp);
    dlg->m_btnBack->click();
    EXPECT_TRUE(gone.isNull());
    EXPECT_EQ(g_bCompareLive.load(), 0);
    EXPECT_TRUE(Receives(dlg->m_pVideo));
}

TEST_F(CompareModeTest, FullScreenAndBack)
{
    const QRect normal = dlg->Control(1011)->geometry();
    ASSERT_EQ(dlg->rect(), QRect(0, 0, 1920, 1040));
    const int hidden[] = {1017, 1012, 1010, 1005, 1006, 1001, 1002, 1026, 1003, 1015, 1014, 1004};
    dlg->m_btnFullScreen->click();
    EXPECT_EQ(dlg->m_bFullScreen.load(), 1);
    EXPECT_EQ(dlg->Control(1011)->geometry(), QRect(71, 40, 1777, 1000));
    for (int id : hidden)
        EXPECT_FALSE(Shown(id)) << id;
    EXPECT_TRUE(Shown(1009));   // Close stays
    EXPECT_TRUE(Shown(1011));
    EXPECT_EQ(dlg->m_pFrameTimeDlg->geometry(), QRect(71, 40, 250, 30));
    EXPECT_EQ(dlg->Control(1027)->geometry().bottomRight(), QPoint(71 + 1777 - 1, 40 + 1000 - 1));
    EXPECT_EQ(dlg->m_pCamera->PreviewPane(), dlg->m_pVideo);
    EXPECT_TRUE(Receives(dlg->m_pVideo));

    // Close leaves full screen; every control it hid is back, Back included
    dlg->OnBnClickedClose();
    EXPECT_EQ(dlg->m_bFullScreen.load(), 0);
    for (int id : hidden)
        EXPECT_TRUE(Shown(id)) << id;
    EXPECT_EQ(dlg->Control(1011)->geometry(), normal);
    EXPECT_TRUE(Receives(dlg->m_pVideo));

    // paused stays paused through full screen
    dlg->OnBnClickedPlay();
    dlg->m_btnFullScreen->click();
    EXPECT_EQ(dlg->m_bLive.load(), 0);
    EXPECT_FALSE(dlg->m_pCamera->IsPreviewVisible());
    dlg->OnBnClickedClose();
    EXPECT_EQ(dlg->m_bLive.load(), 0);

    // not from compare mode
    dlg->OnBnClickedPlay();
    dlg->m_btnCompareImage->click();
    dlg->EnterFullScreen();
    EXPECT_EQ(dlg->m_bFullScreen.load(), 0);
    EXPECT_EQ(g_bCompareLive.load(), 1);
}

TEST_F(CompareModeTest, RecordingIsFinishedBeforeCompareModeAndFullScreen)
{
    const std::function<void()> enter[] = {[&] { dlg->m_btnCompareImage->click(); },
                                           [&] { dlg->m_btnCompareVideo->click(); },
                                           [&] { dlg->m_btnFullScreen->click(); }};
    for (const auto& go : enter) {
        ASSERT_TRUE(dlg->StartRecording());
        ASSERT_EQ(dlg->m_bRecording.load(), 1);
        go();
        EXPECT_EQ(dlg->m_bRecording.load(), 0);
        EXPECT_EQ(dlg->m_btnVideo->m_nState, 0);
        if (g_bCompareLive)
            dlg->m_btnBack->click();
        else
            dlg->OnBnClickedClose();   // leaves full screen
        EXPECT_EQ(dlg->m_bFullScreen.load(), 0);
    }
    // every clip is complete in the customer's folder
    EXPECT_EQ(QDir(dlg->m_strVideoFolder).entryList({"*.avi"}, QDir::Files).size(), 3);
}

TEST_F(CompareModeTest, CameraLostInFullScreenComesBackToTheNormalLayout)
{
    const QRect normal = dlg->Control(1011)->geometry();
    dlg->m_btnFullScreen->click();
    ASSERT_EQ(dlg->m_bFullScreen.load(), 1);
    WriteDeviceIni(home, false);
    dlg->OnDeviceChange();
    EXPECT_EQ(dlg->m_bFullScreen.load(), 0);
    EXPECT_EQ(dlg->Control(1011)->geometry(), normal);
    EXPECT_TRUE(Shown(1013) || Shown(1023));   // searching, or no camera
    for (int id : {1011, 1003, 1004, 1005, 1006, 1001})
        EXPECT_FALSE(Shown(id)) << id;
    EXPECT_TRUE(Shown(1012));   // Back is there again
}

}  // namespace
