#pragma once
// The customer window (dialog 233): list, search, add, modify and delete
// customers, attach a photo, and hand the chosen customer to the start page.
#include "app/DialogBuilder.h"
#include "examination/ExaminationStore.h"
#include "records/MemberStore.h"
#include <QAbstractTableModel>
#include <QDialog>
#include <QFrame>
#include <QPixmap>
#include <QTemporaryDir>
#include <memory>

class CImgButton;
class CvvImage;
class QButtonGroup;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTableView;
namespace exam {
class HistoryView;
struct FolderReport;
}

// The list's rows: the texts of the last load or search, shared, not
// copied; only the rows on screen are turned into display texts.
class CMemberListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

    void SetTable(std::shared_ptr<const MemberTable> table);
    void RemoveRow(int row);
    void SetHeadings(const QStringList& headings);
    MemberRow Row(int row) const { return m_table->Row(TableRow(row)); }

private:
    size_t TableRow(int row) const { return m_bFiltered ? m_shown[size_t(row)] : size_t(row); }
    std::shared_ptr<const MemberTable> m_table = std::make_shared<MemberTable>();
    std::vector<uint32_t> m_shown;   // rows of m_table still listed, once one was removed
    bool m_bFiltered = false;
    QStringList m_headings;
};

// Static picture frame 1037: shows the photo stretched over its client area
// and reports double clicks.
class CPhotoFrame : public QFrame {
    Q_OBJECT
public:
    explicit CPhotoFrame(QWidget* parent);
    ~CPhotoFrame() override;
    // Loads the file as a colour image (an empty path or a file that does not
    // load shows nothing) and repaints at once.
    void SetPhoto(const QString& path);
    bool HasImage() const;
signals:
    void doubleClicked();
protected:
    void paintEvent(QPaintEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
private:
    std::unique_ptr<CvvImage> m_image;
};

class CUserDataDlg : public QDialog {
    Q_OBJECT
public:
    explicit CUserDataDlg(QWidget* parent = nullptr);
    ~CUserDataDlg() override;

    enum ControlId {
        kIdPhoto = 1037, kIdPhotoText = 1111, kIdNumber = 1038, kIdName = 1039, kIdMale = 1059,
        kIdFemale = 1060, kIdAge = 1047, kIdBirthday = 1061, kIdPhone = 1041, kIdEmail = 1042,
        kIdAddress = 1043, kIdOperator = 1044, kIdRemark = 1045, kIdList = 1048, kIdByNumber = 1050,
        kIdByName = 1051, kIdSearchText = 1056, kIdSearch = 1057, kIdAll = 1058, kIdAdd = 1049,
        kIdModify = 1052, kIdDelete = 1053, kIdStart = 1054, kIdClose = 1009, kIdStatus = 1076,
    };

    QString StatusText() const;
    // The customer handed over by Start detection: selected with the record
    // of the row, else not selected (any other way out).
    const CurrentCustomer& Chosen() const { return m_chosen; }
    QTableView* List() const { return m_list; }
    CMemberListModel* Model() const { return m_model; }
    // Selects list row `row` alone (tests and keyboard-free flows).
    void SelectRow(int row);

    QTableView* m_list = nullptr;
    CImgButton* m_btnAdd = nullptr;
    CImgButton* m_btnDelete = nullptr;
    CImgButton* m_btnModify = nullptr;
    CImgButton* m_btnSearch = nullptr;
    CImgButton* m_btnAll = nullptr;
    CImgButton* m_btnStartDetect = nullptr;
    CImgButton* m_btnClose = nullptr;

    int m_nSearchBy = 1;
    int m_nNumber = 0;
    QString m_strName;
    int m_nSex = 1;
    int m_nAge = 20;
    QString m_strBirthday;
    QString m_strPhone;
    QString m_strEmail;
    QString m_strAddress;
    QString m_strOperator = QStringLiteral("Operator");
    QString m_strRemark;
    QString m_strSearch;
    std::shared_ptr<const MemberLoad> m_records = std::make_shared<MemberLoad>();   // the last full load
    int m_nMaxNumber = 0;
    QString m_strDbPath;
    QString m_strScratchPhoto;
    QString m_strPhotoPath;
    bool m_bPhotoFromRow = false;   // m_strPhotoPath is the scratch copy of the loaded customer's photo
    // The customer the form shows (the list texts it was loaded by).
    bool m_bLoaded = false;
    QString m_strLoadedNumber;
    QString m_strLoadedName;
    int m_nLoadedAge = 0;      // as loaded, so a stored mismatch is asked about once changed
    QDate m_loadedBirthday;
    MemberStore m_store;
    exam::ExaminationStore m_exams;   // the same register's examinations, for the history
    exam::HistoryView* m_history = nullptr;
    // Below the customer list and buttons: the selected customer's examinations.
    static constexpr int kHistoryHeight = 250;

public slots:
    void OnBnClickedClose();
    void OnBnClickedAdd();
    void OnBnClickedAll();
    void OnBnClickedSearch();
    void OnBnClickedDelete();
    void OnBnClickedModify();
    void OnBnClickedStartDetect();
    void OnStnDblclickPhoto();
    void OnNMClickList();
    void OnListSelectionChanged();

    void reject() override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool OnInitDialog();
    CurrentCustomer m_chosen;   // what Start detection handed over
    void RefreshList();
    // With a worklist set: asks it in the background for today's patients;
    // what it adds or fills in shows when it answers.
    void AskWorklist();
    void ApplyLanguage();
    void ClearForm();
    void ShowStatus(const QString& text);
    // The form exchange: false when an integer field did not read (the
    // prompt was shown; that field and those after it keep their values).
    bool ReadForm();
    void ReadSearch();
    // Loads the customer of list row `row` into the form.
    bool LoadRow(int row);
    // Selects the row of that customer, loading it only when `load`.
    void SelectCustomer(const QString& number, const QString& name, bool load);
    void ForgetLoaded();
    void AdoptOldFolders();
    void ShowFolderReport(const exam::FolderReport& r);
    // False when the operator cancels a mismatch of age and birthday.
    bool AgeAgreesWithBirthday(bool modifying = false);
    void ShowHistory();
    void OpenExamination(qint64 id);
    void ShowForm();
    void ShowNumber();
    MemberForm Form() const;
    int SelectedRow() const;
    void LeaveWindow(int result);
    dialog::Builder m_ui{this};                   // makes the controls, keeps their texts
    std::unique_ptr<QTemporaryDir> m_scratchDir;   // private folder of the scratch photo
    bool m_bSelecting = false;                    // a selection made by the window itself
    QPixmap m_background;                         // bitmap 234 at the window's size
    CMemberListModel* m_model = nullptr;
    CPhotoFrame* m_photo = nullptr;
    QLabel* m_status = nullptr;
    QLineEdit* m_edNumber = nullptr;
    QLineEdit* m_edName = nullptr;
    QLineEdit* m_edAge = nullptr;
    QLineEdit* m_edPhone = nullptr;
    QLineEdit* m_edEmail = nullptr;
    QLineEdit* m_edAddress = nullptr;
    QLineEdit* m_edOperator = nullptr;
    QLineEdit* m_edRemark = nullptr;
    QLineEdit* m_edSearch = nullptr;
    QDateEdit* m_dtBirthday = nullptr;
    QRadioButton* m_rbMale = nullptr;
    QRadioButton* m_rbFemale = nullptr;
    QRadioButton* m_rbByNumber = nullptr;
    QRadioButton* m_rbByName = nullptr;
    QButtonGroup* m_grpSearchBy = nullptr;
    QButtonGroup* m_grpSex = nullptr;
};
