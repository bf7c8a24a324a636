#pragma once
// The detection-report window (dialog 238): the customer, the current
// picture, four texts and the date; Save writes the report as a .doc (and a
// .pdf beside it) into the customer's picture folder, Print sends it to the
// default printer, Close ends the window. Enter and Escape never end it.
//
// Threads: the window and everything it owns live on the UI thread. The
// document is built on a worker thread and converted by a separate office
// process; the window only hears back through queued signals.
#include "app/DialogBuilder.h"
#include "records/MemberInfo.h"
#include "report/ReportDocument.h"
#include <QDateTime>
#include <QDialog>
#include <QFrame>
#include <QTimer>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>

class CImgButton;
class CvvImage;
class CReportExport;
class COfficeConverter;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
struct ReportResult;

// Picture area 1074: draws the current picture stretched over its client
// area inside a black frame. The picture is decoded once and kept; each look
// (never in a paint) checks the file's size and time, so a changed picture
// is decoded again and a deleted one disappears.
class CReportPicture : public QFrame {
    Q_OBJECT
public:
    explicit CReportPicture(QWidget* parent);
    ~CReportPicture() override;
    std::function<QString()> m_path;   // asked at every look (UI thread)
    // Looks at the picture's file again (the area does so when shown and
    // every half second); true when what it shows changed.
    bool Refresh();
    bool HasImage() const;
    int DecodeCount() const { return m_nDecodes; }
    // The measurements on the shown picture and its scale line, as listed
    // along the picture's foot; empty when its sidecar holds none.
    QStringList MeasureLines() const { return m_measureLines; }
protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
private:
    std::unique_ptr<CvvImage> m_image;
    QTimer m_poll;
    QString m_strShownPath;
    QDateTime m_shownTime;
    qint64 m_nShownSize = -1;
    int m_nDecodes = 0;
    QStringList m_measureLines;
};

class CReportDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int IDD = 238;
    enum ControlId {
        kIdTitle = 1077, kIdNameLabel = 1093, kIdName = 1062, kIdSexLabel = 1094, kIdSex = 1063,
        kIdAgeLabel = 1095, kIdAge = 1064, kIdTypeLabel = 1088, kIdType = 1065, kIdPicture = 1074,
        kIdReasonLabel = 1089, kIdReason = 1066, kIdSuggestLabel = 1090, kIdSuggest = 1067,
        kIdSave = 1072, kIdPrint = 1071, kIdClose = 1073, kIdInstitutionLabel = 1091,
        kIdInstitution = 1068, kIdDateLabel = 1092, kIdDate = 1070,
    };
    // The small-screen rule applies up to this screen height.
    static constexpr int kSmallScreenHeight = 827;

    // The owner is the main window; customer is who is examined (the guest
    // by default). Where the picture and the folder come from is given by
    // the two functions below (asked when needed).
    explicit CReportDlg(const CurrentCustomer& customer = {}, QWidget* owner = nullptr);
    ~CReportDlg() override;

    // The main window's current picture (m_strLastImagePath) and customer
    // picture folder (m_strImageFolder).
    std::function<QString()> m_fnPicturePath;
    std::function<QString()> m_fnImageFolder;

    // The primary screen height the window lays itself out for (tests set it
    // before construction; 0 = the real screen).
    static void SetScreenHeightForTests(int height);
    // Moves the twenty controls for a screen of that height (the rule of
    // small screens); `clientHeight` is the dialog's client height.
    static QRect ScaleRect(const QRect& r, int clientHeight, int screenHeight);
    void ScaleLayoutToScreen(int screenHeight);

    // The report as the window shows it now (texts, labels, date, picture).
    ReportContent Content() const;
    // Where a report saved at `when` goes: <folder>/YYYYMMDD-hhmmss.doc.
    static QString DocumentName(const QDateTime& when);

    void ExportReport();
    void PrintReport();
    bool Busy() const;
    COfficeConverter* Converter() const { return m_converter.get(); }
    // The last outcome shown to the operator (tests read it).
    QString LastMessage() const { return m_strLastMessage; }

    CImgButton* m_btnSave = nullptr;
    CImgButton* m_btnPrint = nullptr;
    CImgButton* m_btnClose = nullptr;
    QString m_strDocPath;      // the last document saved
    int m_bExported = 0;       // 1 after the first export that succeeded
    // Replaces the message box (tests): receives the text shown.
    std::function<void(const QString&)> m_showMessage;
    // Replaces opening the saved document (tests).
    std::function<void(const QString&)> m_openDocument;

signals:
    void exportFinished(bool ok);
    void printFinished(bool ok);

public slots:
    void OnBnClickedClose();
    void OnBnClickedSave();
    void OnBnClickedPrint();
    void reject() override;

protected:
    void paintEvent(QPaintEvent*) override;
    void closeEvent(QCloseEvent*) override;

private:
    bool OnInitDialog();
    const CurrentCustomer m_customer;
    void ApplyLanguage();
    void SetBusy(bool busy);
    void ShowMessage(const QString& text);
    void OnExportDone(const ReportResult& r);
    void StartPrint(const QString& pdf);

    dialog::Builder m_ui{this};   // makes the controls, keeps their texts
    QLabel* m_lblTitle = nullptr;
    QLabel* m_lblNameLabel = nullptr;
    QLabel* m_lblName = nullptr;
    QLabel* m_lblSexLabel = nullptr;
    QLabel* m_lblSex = nullptr;
    QLabel* m_lblAgeLabel = nullptr;
    QLabel* m_lblAge = nullptr;
    QLabel* m_lblTypeLabel = nullptr;
    QLabel* m_lblReasonLabel = nullptr;
    QLabel* m_lblSuggestLabel = nullptr;
    QLabel* m_lblInstitutionLabel = nullptr;
    QLabel* m_lblDateLabel = nullptr;
    CReportPicture* m_picture = nullptr;
    QLineEdit* m_edType = nullptr;
    QPlainTextEdit* m_edReason = nullptr;
    QPlainTextEdit* m_edSuggest = nullptr;
    QLineEdit* m_edInstitution = nullptr;
    QDateEdit* m_dtDate = nullptr;
    QLabel* m_busy = nullptr;
    QString m_strLastMessage;
    QString m_strPdfPath;        // the .pdf beside m_strDocPath, "" when none was made
    bool m_bPrintAfterExport = false;
    bool m_bCloseRequested = false;   // Close pressed while a save or print ran
    QPointer<CReportExport> m_job;   // the export or print that runs (one at a time)
    std::unique_ptr<COfficeConverter> m_converter;
};
