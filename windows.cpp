// quorvel_windows: the windows behind the start page. The executable loads
// this module at run time and calls these two entries.
#include "mainwnd/QuorvelDlg.h"
#include "records/UserDataDlg.h"

#include <opencv2/core/utility.hpp>

extern "C" __attribute__((visibility("default"))) void QuorvelRunUserData()
{
    CUserDataDlg dlg;
    dlg.exec();
}

extern "C" __attribute__((visibility("default"))) void QuorvelRunMainDlg()
{
    // Per-frame work is small: OpenCV's worker pool only spins on it and
    // takes the cores the camera threads need.
    cv::setNumThreads(0);
    CQuorvelDlg dlg;
    dlg.exec();
}
