#include "app/QuorvelApp.h"
#include "app/StartPageDlg.h"
#include <QApplication>
#include <opencv2/core/utility.hpp>

#if __has_include("mainwnd/QuorvelDlg.h")
#include "mainwnd/QuorvelDlg.h"
#define QUORVEL_HAS_MAINDLG 1
#endif
#if __has_include("records/UserDataDlg.h")
#include "records/UserDataDlg.h"
#define QUORVEL_HAS_USERDATA 1
#endif

int main(int argc, char** argv)
{
    // Per-frame work is small: OpenCV's worker pool only spins on it and
    // takes the cores the camera threads need.
    cv::setNumThreads(0);
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
#ifdef QUORVEL_HAS_USERDATA
    CStartPageDlg::s_runUserData = [](CStartPageDlg*) {
        CUserDataDlg dlg;
        dlg.exec();
    };
#endif
#ifdef QUORVEL_HAS_MAINDLG
    CStartPageDlg::s_runMainDlg = [](CStartPageDlg*) {
        CQuorvelDlg dlg;
        dlg.exec();
    };
#endif
    return theApp().InitInstance();
}
