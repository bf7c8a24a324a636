// The Report button (1014): the report window over the main window, with the
// main window's current picture and folder; Close ends and destroys it.
#include "common/TestHome.h"
#include "app/QuorvelApp.h"
#include "mainwnd/QuorvelDlg.h"
#include "mainwnd/main_controls.h"
#include "report/ReportDlg.h"
#include "widgets/GdipButton.h"
#include "widgets/ImgButton.h"
#include <gtest/gtest.h>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QTimer>

namespace {
struct Terminated {
    int code;
};
}

TEST(ReportButton, OpensTheReportWindowWithTheCurrentPicture)
{
    TestHome home;
    {
        QFile f(home.file("Device.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[usb]\nSimulated=0\n[wifi]\nHost=127.0.0.1\nProbePort=1\nButtonPort=2\nStreamPort=3\n"
                "[report]\nKeepOfficeRunning=0\n");
    }
    theApp().CreateMediaRoots();
    CQuorvelApp::SetTerminateHookForTests([](int code) { throw Terminated{code}; });
    {
        CQuorvelDlg dlg;
        QImage img(64, 36, QImage::Format_RGB888);
        img.fill(QColor(0, 200, 0));
        dlg.Feed().SetLastImagePath(home.file("20240101120000.bmp"));
        ASSERT_TRUE(img.save(dlg.Feed().LastImagePath(), "BMP"));
        dlg.Feed().SetImageFolder(home.path());

        QString seenPicture, seenFolder, seenId;
        bool seenOwner = false;
        QTimer::singleShot(0, &dlg, [&] {
            auto* r = qobject_cast<CReportDlg*>(QApplication::activeModalWidget());
            if (!r)
                return;
            seenId = r->objectName();
            seenOwner = r->parentWidget() == &dlg && dlg.ReportWindow() == r;
            seenPicture = r->Content().picturePath;
            seenFolder = r->m_fnImageFolder();
            r->m_btnClose->click();
        });
        QTimer fallback;   // a failed check must not leave the window open
        fallback.setSingleShot(true);
        QObject::connect(&fallback, &QTimer::timeout, [] {
            if (auto* w = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                w->done(QDialog::Rejected);
        });
        fallback.start(20000);
        Ctl(dlg, 1014)->click();
        EXPECT_EQ(seenId, "238");
        EXPECT_TRUE(seenOwner);
        EXPECT_EQ(seenPicture, dlg.Feed().LastImagePath());
        EXPECT_EQ(seenFolder, home.path());
        // Close ended it, and it is gone
        EXPECT_EQ(dlg.ReportWindow(), nullptr);
    }
    CQuorvelApp::SetTerminateHookForTests({});
}
