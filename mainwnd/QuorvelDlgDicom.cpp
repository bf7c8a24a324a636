// The detection window and the PACS: the outbox's line in the title band.
#include "mainwnd/QuorvelDlg.h"

#include "dicom/DicomService.h"
#include "mainwnd/DicomNotice.h"

void CQuorvelDlg::SetupPacs()
{
    DicomService& dicom = DicomService::Instance();
    if (!dicom.StoreEnabled() || m_pDicomNotice)
        return;
    m_pDicomNotice = new DicomNotice(dicom, Control(1007), this);
    m_pDicomNotice->show();
}
