// quorvel_windows: the windows behind the start page. The executable loads
// this module at run time and calls these entries.
#include "dicom/DicomService.h"
#include "mainwnd/QuorvelDlg.h"
#include "records/UserDataDlg.h"

#include <opencv2/core/utility.hpp>

// 1 with the customer handed over by Start detection in *chosen, else 0.
extern "C" __attribute__((visibility("default"))) int QuorvelRunUserData(MemberInfo* chosen)
{
    CUserDataDlg dlg;
    dlg.exec();
    if (!dlg.Chosen().selected)
        return 0;
    *chosen = dlg.Chosen().member;
    return 1;
}

extern "C" __attribute__((visibility("default"))) void QuorvelRunMainDlg(const CurrentCustomer* customer)
{
    // Per-frame work is small: OpenCV's worker pool only spins on it and
    // takes the cores the camera threads need.
    cv::setNumThreads(0);
    CQuorvelDlg dlg(*customer);
    dlg.exec();
}

// Once the module is loaded (UI thread): the PACS outbox sends from here on
// when the settings name a PACS; with empty settings nothing starts.
extern "C" __attribute__((visibility("default"))) void QuorvelStartBackground()
{
    DicomService& dicom = DicomService::Instance();
    if (dicom.StoreEnabled())
        dicom.Start();
}

// Before the process ends (UI thread): what is queued is written to the
// outbox; a message under way gets two seconds, else it is sent next time.
extern "C" __attribute__((visibility("default"))) void QuorvelStopBackground()
{
    if (DicomService* dicom = DicomService::Existing())
        dicom->Shutdown(2000);
}
