// The detection window and the PACS: the outbox's line in the title band,
// and every picture filed in an examination queued for the PACS.
#include "mainwnd/QuorvelDlg.h"

#include "app/QuorvelApp.h"
#include "dicom/DicomService.h"
#include "examination/CurrentExamination.h"
#include "mainwnd/DicomNotice.h"

void CQuorvelDlg::SetupPacs()
{
    DicomService& dicom = DicomService::Instance();
    if (!dicom.StoreEnabled() || m_pDicomNotice)
        return;
    m_pDicomNotice = new DicomNotice(dicom, m_pTitleBand, this);
    m_pDicomNotice->show();
    // Clips have no object of their own; the guest's pictures no examination.
    // The service reads the identity, study and scale from the register and
    // the sidecar on its worker, so the window only hands the file over.
    connect(m_feed.get(), &LiveFeed::mediaFiled, this, [](const exam::FiledMedia& m) {
        if (m.kind != exam::MediaKind::Picture || m.examination == 0)
            return;
        DicomService::Instance().QueueFiled(DicomService::Filed::Picture,
                                            CQuorvelApp::ProgramFolder() + QStringLiteral("UserData.mdb"),
                                            m.examination, exam::FingerCode(m.finger), m.path);
    });
}
