#pragma once
// The examination's findings and its report, from wherever the operator asks
// for them (the detection window, the history): the findings dialog over the
// record, then "Save examination report" builds the document through the
// office program into the customer's picture folder, .doc and .pdf side by
// side, named by the examination's time. Lives on the UI thread; the
// document is built and converted without blocking it.
#include "examreport/ExamRecord.h"

#include <QObject>
#include <QPointer>
#include <memory>

class COfficeConverter;
class CReportExport;
struct ReportResult;

namespace exam {

struct ExamReportRequest {
    QString registerPath;
    qint64 examination = 0;
    ReportCustomer customer;
    QString pictureFolder;
    bool align = true;     // the follow-up's earlier pictures registered onto the current ones
    // Chinese, Japanese and Korean text in the document
    QString asianFont = QStringLiteral("Noto Sans CJK SC");
    QString asianLanguage = QStringLiteral("zh"), asianCountry = QStringLiteral("CN");
};

// The file name (without extension) of an examination's report.
QString ExamReportStem(const QDateTime& when);
// The document's Chinese, Japanese and Korean font and language for the
// language pack in use (0 Simplified, 1 Traditional Chinese, 3 Korean).
void UseLanguageFont(ExamReportRequest& request, int language);

class ExamReportFlow : public QObject {
    Q_OBJECT
public:
    // `text` is also called from the worker that builds the document: it
    // must be safe on any thread (the pack lookup is).
    ExamReportFlow(ExamReportRequest request, TextLookup text, QWidget* parent);
    ~ExamReportFlow() override;

    // Opens the findings dialog (modal); the findings are stored when the
    // operator closes it with OK or saves the report. False with Error()
    // when the record cannot be opened.
    bool Run();
    // Builds and saves the report from what the record holds now.
    bool SaveReport();
    QString Error() const { return m_strError; }
    const ExamReportRequest& Request() const { return m_request; }
    // A report is being built or converted.
    bool Saving() const { return m_bSaving; }

signals:
    void status(const QString& text);
    void saved(const QString& docPath, const QString& pdfPath);
    // After each SaveReport that started, saved or not.
    void finished(bool ok);

private:
    void OnFinished(const ReportResult& r);

    ExamReportRequest m_request;
    TextLookup m_text;
    QPointer<QWidget> m_parent;
    ExaminationStore m_store;   // UI thread only
    std::unique_ptr<COfficeConverter> m_converter;
    std::unique_ptr<CReportExport> m_export;
    QString m_strError;
    bool m_bSaving = false;
};

}  // namespace exam
