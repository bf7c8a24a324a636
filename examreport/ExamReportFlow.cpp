#include "examreport/ExamReportFlow.h"

#include "dicom/DicomService.h"
#include "report/OfficeConverter.h"
#include "report/ReportExport.h"

#include <QMessageBox>

namespace exam {

QString ExamReportStem(const QDateTime& when)
{
    return when.toString(QStringLiteral("yyyyMMdd-HHmm")) + QStringLiteral("-examination");
}

void UseLanguageFont(ExamReportRequest& request, int language)
{
    switch (language) {
    case 1: request.asianFont = QStringLiteral("Noto Sans CJK TC"); request.asianCountry = QStringLiteral("TW"); break;
    case 3:
        request.asianFont = QStringLiteral("Noto Sans CJK KR");
        request.asianLanguage = QStringLiteral("ko");
        request.asianCountry = QStringLiteral("KR");
        break;
    default: break;
    }
}

ExamReportFlow::ExamReportFlow(ExamReportRequest request, TextLookup text, QWidget* parent)
    : QObject(parent), m_request(std::move(request)), m_text(std::move(text)), m_parent(parent)
{
}

ExamReportFlow::~ExamReportFlow() = default;

bool ExamReportFlow::Run()
{
    if (!m_store.IsOpen() && !m_store.Open(m_request.registerPath)) {
        m_strError = m_store.Error();
        return false;
    }
    FindingsDlg dlg(LoadFindings(m_store, m_request.examination, m_request.pictureFolder), m_text, m_parent);
    Examination e;
    const bool followUp = m_store.Find(m_request.examination, &e) && m_store.Previous(e.customer, e.id) > 0;
    if (followUp)
        dlg.OfferAlignment(m_request.align);
    auto store = [&] {
        if (!SaveFindings(m_store, m_request.examination, dlg.Findings())) {
            m_strError = m_store.Error();
            QMessageBox::warning(&dlg, dlg.windowTitle(), m_text("IDS_STORE_WRITEFAILED") + QStringLiteral("\n") + m_strError);
            return false;
        }
        return true;
    };
    connect(&dlg, &FindingsDlg::saveReportRequested, this, [&] {
        if (followUp)
            m_request.align = dlg.AlignFollowUp();
        if (store())
            SaveReport();
    });
    const bool accepted = dlg.exec() == QDialog::Accepted;
    if (followUp)   // the next report from this window keeps the choice
        m_request.align = dlg.AlignFollowUp();
    return accepted ? store() : true;
}

bool ExamReportFlow::SaveReport()
{
    if (m_bSaving) {   // one document at a time; the one under way goes on
        m_strError = m_text("IDS_REPORT_SAVING");
        return false;
    }
    if (!m_store.IsOpen() && !m_store.Open(m_request.registerPath)) {
        m_strError = m_store.Error();
        return false;
    }
    Examination e;
    if (!m_store.Find(m_request.examination, &e)) {
        m_strError = m_store.Error();
        return false;
    }
    if (!m_converter) {
        m_converter = std::make_unique<COfficeConverter>(ReadOfficeSettings());
        m_export = std::make_unique<CReportExport>(m_converter.get());
        connect(m_export.get(), &CReportExport::finished, this, &ExamReportFlow::OnFinished);
    }
    ExamReportContent content =
        BuildReportContent(m_store, m_request.examination, m_request.customer, m_request.pictureFolder, m_request.align);
    content.asianFont = m_request.asianFont;
    content.asianLanguage = m_request.asianLanguage;
    content.asianCountry = m_request.asianCountry;
    m_bSaving = true;
    emit status(m_text("IDS_REPORT_SAVING"));
    m_export->Start([content = std::move(content), text = m_text] { return BuildExamFodt(content, text); },
                    m_request.pictureFolder, ExamReportStem(e.when));
    return true;
}

void ExamReportFlow::OnFinished(const ReportResult& r)
{
    m_bSaving = false;
    if (r.error == ReportResult::None) {
        MediaRecord m;
        m.examination = m_request.examination;
        m.kind = MediaKind::Report;
        m.file = QFileInfo(r.docPath).fileName();
        m.taken = QDateTime::currentDateTime();
        m_store.AddMedia(m);
        // The PACS, when one is set, keeps the report in the study of the examination's pictures.
        if (!r.pdfPath.isEmpty())
            DicomService::Instance().QueueFiled(DicomService::Filed::Report, m_request.registerPath,
                                                m_request.examination, QString(), r.pdfPath);
        emit status(m_text("IDS_EXAM_REPORT_SAVED") + QLatin1Char(' ') + r.docPath);
        emit saved(r.docPath, r.pdfPath);
        emit finished(true);
        return;
    }
    static const char* const kKeys[] = {"", "IDS_REPORT_INSTALL_OFFICE", "IDS_REPORT_FOLDER_MISSING",
                                        "IDS_REPORT_WRITE_FAILED", "IDS_REPORT_CONVERT_FAILED",
                                        "IDS_REPORT_CONVERT_TIMEOUT", "IDS_REPORT_PDF_FAILED"};
    const int i = std::clamp(int(r.error), 0, int(std::size(kKeys)) - 1);
    QString text = m_text(kKeys[i]);
    if (text.isEmpty())
        text = m_text("IDS_REPORT_WRITE_FAILED");
    if (!r.detail.isEmpty())
        text += QStringLiteral(" ") + r.detail;
    emit status(text);
    emit finished(false);
}

}  // namespace exam
