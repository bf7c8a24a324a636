#pragma once
// One export of the report: the document is built on a worker thread into a
// hidden folder inside the customer's picture folder, converted there to
// .doc and then .pdf, and each file is renamed to its final name only when
// it is complete. Also the print of a finished PDF through the print command.
// Lives on the UI thread; nothing in it blocks the event loop.
#include "report/OfficeConverter.h"
#include "report/ReportDocument.h"
#include <QDateTime>
#include <QObject>
#include <QTemporaryDir>
#include <functional>
#include <memory>

class QThread;

struct ReportResult {
    enum Error { None, NotInstalled, FolderMissing, WriteFailed, ConvertFailed, TimedOut, PdfFailed };
    Error error = None;
    QString docPath;    // the saved .doc ("" when it was not saved)
    QString pdfPath;    // the .pdf beside it ("" when none)
    QString detail;     // what the office program said, a path ...
};

class CReportExport : public QObject {
    Q_OBJECT
public:
    CReportExport(COfficeConverter* converter, QObject* parent = nullptr);
    ~CReportExport() override;

    // <folder>/<stamp>.doc and .pdf. Results come with docSaved (once the
    // .doc has its name) and finished.
    void Start(const ReportContent& content, const QString& folder, const QString& stamp);
    // The same for any document: `build` runs on a worker thread and gives the .fodt.
    void Start(std::function<QByteArray()> build, const QString& folder, const QString& stamp);
    // Sends `pdf` to the default printer; the result comes with printed.
    void Print(const QString& pdf, const QString& lpProgram, int timeoutMs);
    // Makes <tmp>/<name>.pdf from an existing .doc and prints it.
    void PrintDocument(const QString& doc, const QString& lpProgram, int timeoutMs);

signals:
    void docSaved(const QString& path);
    void finished(const ReportResult& r);
    void printed(bool ok, const QString& answer);

private:
    void Fail(ReportResult::Error e, const QString& detail = QString());
    void OnBuilt(bool ok);
    void OnConverted(const ProcessResult& r);
    bool Publish(const QString& ext, QString* finalPath);

    COfficeConverter* m_converter;   // not owned; outlives the job (the window owns both)
    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_strFolder, m_strStamp, m_strSource;
    enum Step { Idle, Building, ToDoc, ToPdf, ToPrintPdf, Printing } m_step = Idle;
    ReportResult m_result;
    QString m_strLp;
    int m_nPrintTimeoutMs = 30000;
    std::unique_ptr<CBoundedProcess> m_lp;
    QThread* m_worker = nullptr;   // the document build; UI thread only
};
