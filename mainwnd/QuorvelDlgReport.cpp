// The Report command (1014): the report window for the current customer and
// picture, run modally over the main window.
#include "mainwnd/QuorvelDlg.h"
#include "report/ReportDlg.h"

void CQuorvelDlg::OnBnClickedReport()
{
    FinishRecording();
    delete m_pReportDlg;   // one kept from an earlier report that did not end with Close
    auto* dlg = new CReportDlg(m_customer, this);
    dlg->m_fnPicturePath = [this] { return m_feed->LastImagePath(); };
    dlg->m_fnImageFolder = [this] { return m_feed->ImageFolder(); };
    m_pReportDlg = dlg;
    if (dlg->exec() == QDialog::Rejected) {
        delete dlg;
        m_pReportDlg = nullptr;
    }
}
