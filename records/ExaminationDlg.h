#pragma once
// One earlier examination of a customer, opened from the history: its
// preparation, its pictures finger by finger, its clips and its reports;
// a double click opens the file itself (a report is reopened, not rebuilt).
#include "examination/ExaminationStore.h"
#include "examreport/ExamRecord.h"

#include <QDialog>
#include <QString>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
namespace exam {
class ExamReportFlow;
class ThumbnailLoader;
}

class CExaminationDlg : public QDialog {
    Q_OBJECT
public:
    CExaminationDlg(exam::ExaminationStore& store, qint64 examination, const QString& number, const QString& name,
                    QWidget* parent = nullptr);

    // Offers the examination's findings and report ("Examination report…")
    // for this customer of the register at registerPath.
    void OfferReport(const QString& registerPath, const exam::ReportCustomer& customer);
    QPushButton* ReportButton() const { return m_btnReport; }
    exam::ExamReportFlow* ReportFlow() const { return m_pReport; }

    QListWidget* Pictures() const { return m_pictures; }
    QListWidget* Files() const { return m_files; }
    // The path a double click on that item opens (tests).
    static QString ItemPath(const QListWidgetItem* item);

    // A report still being converted outlives the window (it goes with
    // the window's parent once done).
    void done(int result) override;

private:
    void Open(QListWidgetItem* item);
    void OpenReport();
    void AddFile(const QString& text, const QString& path);
    QListWidget* m_pictures = nullptr;   // by finger, thumbnails
    QListWidget* m_files = nullptr;      // clips, then reports
    exam::ThumbnailLoader* m_pLoader = nullptr;   // child of this
    qint64 m_nExamination = 0;
    QString m_strPictureFolder;
    QPushButton* m_btnReport = nullptr;      // shown once OfferReport was called
    QLabel* m_status = nullptr;              // what the report's save said
    exam::ExamReportFlow* m_pReport = nullptr;   // child of this (see done)
};
