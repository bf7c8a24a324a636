#pragma once
// A main window stand-in for the compare window: live or paused, a last
// picture, the customer's folders and the screen of the Xvfb set-up.
#include "app/QuorvelApp.h"
#include "common/TestHome.h"
#include "compare/CompareDlg.h"

#include <QDir>
#include <QWidget>
#include <opencv2/core.hpp>

struct FakeCompareHost : CompareHost {
    bool live = true;
    cv::Mat last;
    QString imageFolder, videoFolder;
    QSize screen{1920, 1017};
    bool IsLive() override { return live; }
    cv::Mat LastFrameCopy() const override { return last.clone(); }
    QString CompareImageFolder() const override { return imageFolder; }
    QString CompareVideoFolder() const override { return videoFolder; }
    QSize CompareScreen() const override { return screen; }
};

inline void UseEnglishPack()
{
    theApp().CreateSharedFonts();
    theApp().m_strLanguageFile = TestHome::buildAssets() + "/Language/English.ini";
}

// The main window's client area with a compare window over it.
struct CompareFixture {
    explicit CompareFixture(int mode)
    {
        UseEnglishPack();
        host.imageFolder = home.path() + "img";
        host.videoFolder = home.path() + "vid";
        QDir().mkpath(host.imageFolder);
        QDir().mkpath(host.videoFolder);
        main.resize(1920, 1040);
        dlg = new CComPareDLg(mode, &host, &main);
        dlg->OnInitDialog();
        dlg->show();
        main.show();
    }
    TestHome home;
    FakeCompareHost host;
    QWidget main;
    CComPareDLg* dlg = nullptr;   // owned by main
};
