// The examination report from the detection window (the measure menu), and
// what the compare window is told of the examination under way.
#include "mainwnd/QuorvelDlg.h"

#include "app/QuorvelApp.h"
#include "examreport/ExamReportFlow.h"

namespace {
QString RegisterPath() { return CQuorvelApp::ProgramFolder() + QStringLiteral("UserData.mdb"); }
constexpr int kReportNoticeMs = 5000;
}  // namespace

CompareHost::ExaminationUnderWay CQuorvelDlg::CompareExamination() const
{
    const exam::CurrentExamination& e = Examination();
    if (e.IsNone())
        return {};
    return {RegisterPath(), e.customer, e.id, CurrentFinger()};
}

bool CQuorvelDlg::OpenExamReport()
{
    const exam::CurrentExamination& e = Examination();
    if (e.IsNone())
        return false;
    if (!m_pExamReport) {
        exam::ExamReportRequest r;
        r.registerPath = RegisterPath();
        r.examination = e.id;
        const MemberInfo& m = m_customer.member;
        r.customer = {m.Number, m.Name, m.Birthday, m.Sex};
        r.pictureFolder = m_feed->ImageFolder();
        exam::UseLanguageFont(r, theApp().m_nLanguage.load());
        m_pExamReport = new exam::ExamReportFlow(std::move(r), [](const char* key) { return dialog::Tr(key); }, this);
        connect(m_pExamReport, &exam::ExamReportFlow::status, this,
                [this](const QString& text) { ShowStatus(text, kReportNoticeMs); });
    }
    if (!m_pExamReport->Run()) {
        ShowStatus(m_pExamReport->Error(), kReportNoticeMs);
        return false;
    }
    return true;
}
