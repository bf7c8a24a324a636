#include "records/UserDataDlg.h"
#include "app/DialogKeys.h"
#include "app/DialogUnits.h"
#include "app/QuorvelApp.h"
#include "app/Resources.h"
#include "app/StartPageDlg.h"
#include "capture/CvvImage.h"
#include "widgets/ImgButton.h"
#include <QButtonGroup>
#include <QDateEdit>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QDir>
#include <QTableView>

namespace {

enum class Kind { Group, Photo, Centred, Right, Left, Edit, Radio, RadioGroup, Date, List, Button };

struct ControlDef {
    int id;   // 0: none
    Kind kind;
    int x, y, w, h;
    const char* templateText;
    const char* key;     // language text set by ApplyLanguage
    bool colon;          // key + ":"
};

// Dialog 233, in template order.
const ControlDef kControls[] = {
    {0, Kind::Group, 6, 3, 572, 381, "", nullptr, false},
    {1111, Kind::Centred, 32, 60, 93, 13, "照片", "IDS_MEMBER_PHOTO", false},
    {1037, Kind::Photo, 31, 15, 93, 106, "", nullptr, false},
    {1078, Kind::Right, 4, 126, 46, 8, "序号：", "IDS_MEMBER_NUMBER", true},
    {1038, Kind::Edit, 54, 126, 79, 12, "", nullptr, false},
    {1079, Kind::Right, 4, 148, 46, 8, "姓名：", "IDS_MEMBER_NAME", true},
    {1039, Kind::Edit, 54, 148, 79, 12, "", nullptr, false},
    {1080, Kind::Right, 4, 170, 46, 8, "性别：", "IDS_MEMBER_SEX", true},
    {1059, Kind::RadioGroup, 56, 170, 24, 10, "男", "IDS_MEMBER_SEX_MEN", false},
    {1060, Kind::Radio, 93, 170, 24, 10, "女", "IDS_MEMBER_SEX_WOMEN", false},
    {1081, Kind::Right, 4, 192, 46, 8, "年龄：", "IDS_MEMBER_AGE", true},
    {1047, Kind::Edit, 54, 190, 79, 12, "", nullptr, false},
    {1082, Kind::Right, 4, 214, 46, 8, "生日：", "IDS_MEMBER_BIRTHDAY", true},
    {1061, Kind::Date, 54, 213, 79, 12, "", nullptr, false},
    {1083, Kind::Right, 4, 236, 46, 8, "电话：", "IDS_MEMBER_PHONE", true},
    {1041, Kind::Edit, 54, 237, 79, 12, "", nullptr, false},
    {1084, Kind::Right, 4, 258, 46, 8, "Email：", "IDS_MEMBER_EMAIL", true},
    {1042, Kind::Edit, 54, 259, 79, 12, "", nullptr, false},
    {1085, Kind::Right, 4, 280, 46, 8, "地址：", "IDS_MEMBER_ADDRESS", true},
    {1043, Kind::Edit, 54, 281, 79, 12, "", nullptr, false},
    {1086, Kind::Right, 4, 302, 46, 8, "操作员：", "IDS_MEMBER_OPERATE", true},
    {1044, Kind::Edit, 54, 303, 79, 12, "", nullptr, false},
    {1087, Kind::Right, 4, 324, 46, 8, "备注：", "IDS_MEMBER_REMARK", true},
    {1045, Kind::Edit, 54, 325, 79, 49, "", nullptr, false},
    {1048, Kind::List, 167, 15, 400, 289, "", nullptr, false},
    {1050, Kind::RadioGroup, 173, 313, 44, 10, "序号", "IDS_MEMBER_NUMBER", false},
    {1051, Kind::Radio, 231, 314, 38, 10, "姓名", "IDS_MEMBER_NAME", false},
    {1056, Kind::Edit, 272, 314, 119, 12, "", nullptr, false},
    {1057, Kind::Button, 410, 311, 62, 18, "搜 索", "IDS_SEACH", false},
    {1058, Kind::Button, 491, 311, 62, 18, "全 部", "IDS_ALL", false},
    {1049, Kind::Button, 171, 335, 62, 18, "新 增", "IDS_ADD", false},
    {1052, Kind::Button, 251, 335, 62, 18, "修 改", "IDS_MODEFY", false},
    {1053, Kind::Button, 331, 334, 62, 18, "删 除", "IDS_DELETE", false},
    {1054, Kind::Button, 410, 334, 62, 18, "开始检测", "IDS_STARTDETECT", false},
    {1009, Kind::Button, 491, 334, 62, 18, "关 闭", "IDS_CLOSE", false},
    {1076, Kind::Left, 174, 364, 377, 11, "", nullptr, false},
};

// Tab leaves the birthday like any other field; the arrows and the mouse
// move between its year, month and day.
class CDateEdit : public QDateEdit {
public:
    using QDateEdit::QDateEdit;

protected:
    bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }
};

struct Column {
    const char* key;
    int units;
};
const Column kColumns[6] = {{"IDS_MEMBER_NUMBER", 1}, {"IDS_MEMBER_NAME", 2}, {"IDS_MEMBER_SEX", 1},
                            {"IDS_MEMBER_AGE", 1},    {"IDS_MEMBER_BIRTHDAY", 2}, {"IDS_MEMBER_PHONE", 2}};

const char* const kAppTitle = "Quorvel";

// The framework's integer exchange: the whole text (blanks around it
// allowed) must be one decimal integer.
bool ReadInt(const QLineEdit* edit, int& value)
{
    bool ok = false;
    const int v = edit->text().trimmed().toInt(&ok, 10);
    if (ok)
        value = v;
    return ok;
}

// A text longer than its control gets a smaller font, down to 8 px,
// rather than being cut ("Nombre" in a radio sized for four letters).
void FitToWidth(QWidget* w)
{
    QFont f = w->parentWidget()->font();   // from the window's own size
    w->setFont(f);
    for (int px = f.pixelSize(); px > 8 && w->sizeHint().width() > w->width();) {
        f.setPixelSize(--px);
        w->setFont(f);
    }
    // Scripts whose lines are taller than the template's (Korean, Chinese)
    // grow downwards instead of losing the foot of their letters.
    if (w->sizeHint().height() > w->height())
        w->resize(w->width(), w->sizeHint().height());
}

void StaticColours(QWidget* w)
{
    // Black text straight on the background picture.
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    pal.setColor(QPalette::Text, Qt::black);
    w->setPalette(pal);
    w->setAutoFillBackground(false);
    w->setAttribute(Qt::WA_TranslucentBackground);
}

} // namespace

// ---------------------------------------------------------------- list model

int CMemberListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return int(m_bFiltered ? m_shown.size() : m_table->size());
}

int CMemberListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 6; }

QVariant CMemberListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= 6)
        return QVariant();
    if (role == Qt::DisplayRole)
        return m_table->ListText(TableRow(index.row()), index.column());
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    return QVariant();
}

QVariant CMemberListModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o != Qt::Horizontal || section < 0 || section >= 6)
        return QVariant();
    if (role == Qt::DisplayRole)
        return section < m_headings.size() ? m_headings.at(section) : QString();
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    return QVariant();
}

void CMemberListModel::SetTable(std::shared_ptr<const MemberTable> table)
{
    beginResetModel();
    m_table = table ? std::move(table) : std::make_shared<MemberTable>();
    m_shown.clear();
    m_bFiltered = false;
    endResetModel();
}

void CMemberListModel::RemoveRow(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    beginRemoveRows(QModelIndex(), row, row);
    if (!m_bFiltered) {
        m_shown.resize(m_table->size());
        for (size_t i = 0; i < m_shown.size(); ++i)
            m_shown[i] = uint32_t(i);
        m_bFiltered = true;
    }
    m_shown.erase(m_shown.begin() + row);
    endRemoveRows();
}

void CMemberListModel::SetHeadings(const QStringList& headings)
{
    m_headings = headings;
    emit headerDataChanged(Qt::Horizontal, 0, 5);
}

// --------------------------------------------------------------- photo frame

CPhotoFrame::CPhotoFrame(QWidget* parent) : QFrame(parent), m_image(std::make_unique<CvvImage>())
{
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
}

CPhotoFrame::~CPhotoFrame() = default;

bool CPhotoFrame::HasImage() const { return m_image->GetImage() != nullptr; }

void CPhotoFrame::SetPhoto(const QString& path)
{
    m_image->Destroy();
    // Only a regular file: the image loader would wait forever on a pipe.
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
        QByteArray narrow(4096, '\0');
        CQuorvelApp::ToAnsi(path, narrow.data(), int(narrow.size()));
        if (!m_image->Load(narrow.constData(), 1))
            m_image->Destroy();
    }
    repaint();
}

void CPhotoFrame::paintEvent(QPaintEvent* e)
{
    QFrame::paintEvent(e);
    if (!HasImage())
        return;
    QPainter p(this);
    m_image->DrawToHDC(&p, contentsRect());
}

void CPhotoFrame::mouseDoubleClickEvent(QMouseEvent* e)
{
    QFrame::mouseDoubleClickEvent(e);
    emit doubleClicked();
}

// ------------------------------------------------------------- the window

CUserDataDlg::CUserDataDlg(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("233"));
    setFixedSize(MapDialogSize(585, 391));
    QFont f = font();
    f.setPixelSize(11);   // "MS Shell Dlg" 8 pt at 96 dpi
    setFont(f);

    m_grpSearchBy = new QButtonGroup(this);
    m_grpSex = new QButtonGroup(this);
    for (const ControlDef& c : kControls) {
        QWidget* w = nullptr;
        const QString text = QString::fromUtf8(c.templateText);
        switch (c.kind) {
        case Kind::Group: {
            auto* g = new QGroupBox(this);
            StaticColours(g);
            w = g;
            break;
        }
        case Kind::Photo:
            w = m_photo = new CPhotoFrame(this);
            break;
        case Kind::Centred:
        case Kind::Right:
        case Kind::Left: {
            auto* l = new QLabel(text, this);
            l->setAlignment((c.kind == Kind::Centred ? Qt::AlignHCenter
                             : c.kind == Kind::Right ? Qt::AlignRight : Qt::AlignLeft)
                            | Qt::AlignTop);
            StaticColours(l);
            w = l;
            break;
        }
        case Kind::Edit: {
            auto* e = new QLineEdit(this);
            w = e;
            break;
        }
        case Kind::Radio:
        case Kind::RadioGroup: {
            auto* r = new QRadioButton(text, this);
            StaticColours(r);
            const bool search = c.id == kIdByNumber || c.id == kIdByName;
            (search ? m_grpSearchBy : m_grpSex)->addButton(r, search ? (c.id == kIdByNumber ? 0 : 1)
                                                                    : (c.id == kIdMale ? 0 : 1));
            w = r;
            break;
        }
        case Kind::Date: {
            auto* d = new CDateEdit(QDate::currentDate(), this);
            d->setCalendarPopup(true);
            d->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
            w = m_dtBirthday = d;
            break;
        }
        case Kind::List: {
            m_list = new QTableView(this);
            m_model = new CMemberListModel(m_list);
            m_list->setModel(m_model);
            w = m_list;
            break;
        }
        case Kind::Button: {
            auto* b = new CImgButton(this);
            b->setText(text);
            b->setFocusPolicy(Qt::StrongFocus);
            w = b;
            break;
        }
        }
        if (c.id)
            w->setObjectName(QString::number(c.id));
        w->setGeometry(MapDialogRect(c.x, c.y, c.w, c.h));
    }
    m_edNumber = Control<QLineEdit>(kIdNumber);
    m_edName = Control<QLineEdit>(kIdName);
    m_edAge = Control<QLineEdit>(kIdAge);
    m_edPhone = Control<QLineEdit>(kIdPhone);
    m_edEmail = Control<QLineEdit>(kIdEmail);
    m_edAddress = Control<QLineEdit>(kIdAddress);
    m_edOperator = Control<QLineEdit>(kIdOperator);
    m_edRemark = Control<QLineEdit>(kIdRemark);
    m_edSearch = Control<QLineEdit>(kIdSearchText);
    m_status = Control<QLabel>(kIdStatus);
    m_btnAdd = Control<CImgButton>(kIdAdd);
    m_btnDelete = Control<CImgButton>(kIdDelete);
    m_btnModify = Control<CImgButton>(kIdModify);
    m_btnSearch = Control<CImgButton>(kIdSearch);
    m_btnAll = Control<CImgButton>(kIdAll);
    m_btnStartDetect = Control<CImgButton>(kIdStart);
    m_btnClose = Control<CImgButton>(kIdClose);
    m_edRemark->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Each edit takes at most what its column holds, so the store never has
    // to refuse a text the operator typed.
    const struct {
        QLineEdit* edit;
        int max;
    } lengths[] = {{m_edNumber, 255}, {m_edName, 50},     {m_edAge, 50},      {m_edPhone, 50},
                   {m_edEmail, 50},   {m_edAddress, 50}, {m_edOperator, 50}, {m_edRemark, 255}};
    for (const auto& l : lengths)
        l.edit->setMaxLength(l.max);

    connect(m_btnClose, &QAbstractButton::clicked, this, &CUserDataDlg::OnBnClickedClose);
    connect(m_btnAdd, &QAbstractButton::clicked, this, &CUserDataDlg::OnBnClickedAdd);
    connect(m_btnAll, &QAbstractButton::clicked, this, &CUserDataDlg::OnBnClickedAll);
    connect(m_btnSearch, &QAbstractButton::clicked, this, &CUserDataDlg::OnBnClickedSearch);
    connect(m_btnDelete, &QAbstractButton::clicked, this, &CUserDataDlg::OnBnClickedDelete);
    connect(m_btnModify, &QAbstractButton::clicked, this, &CUserDataDlg::OnBnClickedModify);
    connect(m_photo, &CPhotoFrame::doubleClicked, this, &CUserDataDlg::OnStnDblclickPhoto);
    connect(m_list, &QAbstractItemView::clicked, this, &CUserDataDlg::OnNMClickList);
    // Tab in reading order: the form, the list (which Tab leaves, arrows
    // move in), the search, the buttons.
    m_list->setTabKeyNavigation(false);
    QWidget* previous = nullptr;
    for (int id : {kIdNumber, kIdName, kIdMale, kIdFemale, kIdAge, kIdBirthday, kIdPhone, kIdEmail, kIdAddress,
                   kIdOperator, kIdRemark, kIdList, kIdByNumber, kIdByName, kIdSearchText, kIdSearch, kIdAll, kIdAdd,
                   kIdModify, kIdDelete, kIdStart, kIdClose}) {
        QWidget* w = Control<QWidget>(id);
        if (previous)
            setTabOrder(previous, w);
        previous = w;
    }
    // A row chosen by keyboard is loaded as a clicked one.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CUserDataDlg::OnListSelectionChanged);
    connect(m_edSearch, &QLineEdit::returnPressed, this, &CUserDataDlg::OnBnClickedSearch);
    connect(m_btnStartDetect, &QAbstractButton::clicked, this, &CUserDataDlg::OnBnClickedStartDetect);

    OnInitDialog();
}

CUserDataDlg::~CUserDataDlg() = default;

QString CUserDataDlg::Text(const char* key) const { return CQuorvelApp::GetLanguageText(QString::fromLatin1(key)); }

bool CUserDataDlg::OnInitDialog()
{
    // 1. the initial member values; the operator's default in the pack's language
    const QString op = Text("IDS_MEMBER_OPERATE");
    if (!op.isEmpty())
        m_strOperator = op;
    ShowForm();

    // 3. the seven image buttons, sized to bitmap 243, white captions
    // The two bitmaps are decoded once for all seven buttons.
    static const QImage normal = res::LoadImage(243, "BITMAP"), pressed = res::LoadImage(244, "BITMAP");
    for (CImgButton* b : {m_btnAdd, m_btnDelete, m_btnModify, m_btnSearch, m_btnAll, m_btnStartDetect, m_btnClose}) {
        b->LoadBitmaps(normal, pressed, normal, QImage());
        b->resize(96, 28);   // the bitmap's size, also when it is missing
        b->SetCaptionColor(QColor(0xFF, 0xFF, 0xFF));
    }

    // 4. the list: six centred columns in ninths of the client width
    QStringList headings;
    for (const Column& c : kColumns)
        headings << Text(c.key);
    m_model->SetHeadings(headings);
    m_list->ensurePolished();
    const int client = m_list->width() - 2 * m_list->frameWidth();
    QHeaderView* h = m_list->horizontalHeader();
    h->setSectionResizeMode(QHeaderView::Fixed);
    h->setStretchLastSection(false);
    h->setDefaultAlignment(Qt::AlignCenter);
    h->setHighlightSections(false);
    for (int i = 0; i < 6; ++i)
        m_list->setColumnWidth(i, kColumns[i].units * client / 9);
    QHeaderView* v = m_list->verticalHeader();
    v->hide();
    // Fixed rows: nothing is measured per row, whatever the register's size.
    v->setSectionResizeMode(QHeaderView::Fixed);
    v->setDefaultSectionSize(m_list->fontMetrics().height() + 4);
    m_list->setShowGrid(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setWordWrap(false);
    m_list->setTextElideMode(Qt::ElideRight);
    m_list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

    // 5. paths. The scratch photo is this window's own: another copy of the
    // program shares the register, never the photo just read from it.
    const QString folder = CQuorvelApp::ProgramFolder();
    m_scratchDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/quorvel-photo-XXXXXX");
    m_strScratchPhoto = (m_scratchDir->isValid() ? m_scratchDir->path() : folder + "standard/photo") + "/default.bmp";
    m_strDbPath = folder + "UserData.mdb";

    // The texts come from the pack whatever state the register is in.
    ApplyLanguage();

    // 6. the register; without it the window stays as it is, showing why
    if (!m_store.Open(m_strDbPath)) {
        ShowStatus(m_store.Error());
        return true;
    }
    // 7.-8.
    RefreshList();
    m_nNumber = m_nMaxNumber + 1;
    ShowNumber();
    return true;
}

void CUserDataDlg::ApplyLanguage()
{
    for (const ControlDef& c : kControls) {
        if (!c.key || !c.id)
            continue;
        const QString text = Text(c.key) + (c.colon ? QStringLiteral(":") : QString());
        QWidget* w = Control<QWidget>(c.id);
        if (auto* l = qobject_cast<QLabel*>(w))
            l->setText(text);
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            b->setText(text);
        if (qobject_cast<QLabel*>(w) || qobject_cast<QRadioButton*>(w))
            FitToWidth(w);
    }
}

void CUserDataDlg::RefreshList()
{
    auto load = std::make_shared<MemberLoad>();
    if (!m_store.LoadAll(*load)) {
        ShowStatus(m_store.Error());
        return;
    }
    m_records = load;
    m_nMaxNumber = load->maxNumber;
    m_model->SetTable(std::move(load));
}

void CUserDataDlg::ShowStatus(const QString& text)
{
    m_status->setText(text);
    update(m_status->geometry());
}

QString CUserDataDlg::StatusText() const { return m_status->text(); }

bool CUserDataDlg::ReadForm()
{
    // In the order of the exchange; an integer that does not read stops it.
    m_nSearchBy = m_grpSearchBy->checkedId();
    auto prompt = [this](QLineEdit* edit) {
        const QString field = Text(edit == m_edAge ? "IDS_MEMBER_AGE" : "IDS_MEMBER_NUMBER");
        QString text = Text("IDS_INPUT_NOTINTEGER");
        if (text.isEmpty())
            text = QStringLiteral("Please enter an integer: %1");
        if (text.contains(QLatin1String("%1")))
            text = text.arg(field);
        QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kAppTitle), text, QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("IntegerPrompt"));
        box.exec();
        edit->setFocus();
        edit->selectAll();
        return false;
    };
    if (!ReadInt(m_edNumber, m_nNumber))
        return prompt(m_edNumber);
    m_strName = m_edName->text();
    m_nSex = m_grpSex->checkedId();
    if (!ReadInt(m_edAge, m_nAge))
        return prompt(m_edAge);
    m_strPhone = m_edPhone->text();
    m_strEmail = m_edEmail->text();
    m_strAddress = m_edAddress->text();
    m_strOperator = m_edOperator->text();
    m_strRemark = m_edRemark->text();
    ReadSearch();
    return true;
}

void CUserDataDlg::ReadSearch()
{
    m_nSearchBy = m_grpSearchBy->checkedId();
    m_strSearch = m_edSearch->text();
}

void CUserDataDlg::ShowForm()
{
    if (QAbstractButton* b = m_grpSearchBy->button(m_nSearchBy))
        b->setChecked(true);
    m_edNumber->setText(QString::number(m_nNumber));
    m_edName->setText(m_strName);
    if (QAbstractButton* b = m_grpSex->button(m_nSex))
        b->setChecked(true);
    m_edAge->setText(QString::number(m_nAge));
    m_edPhone->setText(m_strPhone);
    m_edEmail->setText(m_strEmail);
    m_edAddress->setText(m_strAddress);
    m_edOperator->setText(m_strOperator);
    m_edRemark->setText(m_strRemark);
    m_edSearch->setText(m_strSearch);
    for (QLineEdit* e : {m_edNumber, m_edName, m_edAge, m_edPhone, m_edEmail, m_edAddress, m_edOperator,
                         m_edRemark, m_edSearch})
        e->setCursorPosition(0);
}

void CUserDataDlg::ShowNumber() { m_edNumber->setText(MemberStore::NumberText(m_nNumber)); }

MemberForm CUserDataDlg::Form() const
{
    MemberForm f;
    f.number = m_nNumber;
    f.name = m_strName;
    f.sex = m_nSex;
    f.age = m_nAge;
    f.birthday = m_dtBirthday->date();
    f.phone = m_strPhone;
    f.email = m_strEmail;
    f.address = m_strAddress;
    f.op = m_strOperator;
    f.remark = m_strRemark;
    // A photo that came from a row click is that customer's own and already
    // stored: it never goes with another customer, nor back over itself.
    f.photoPath = m_bPhotoFromRow ? QString() : m_strPhotoPath;
    return f;
}

int CUserDataDlg::SelectedRow() const
{
    int first = -1;
    for (const QModelIndex& i : m_list->selectionModel()->selectedRows())
        if (first < 0 || i.row() < first)
            first = i.row();
    return first;
}

void CUserDataDlg::SelectRow(int row)
{
    m_list->clearSelection();
    if (row >= 0 && row < m_model->rowCount())
        m_list->selectRow(row);
}

void CUserDataDlg::OnBnClickedSearch()
{
    ShowStatus(QString());
    // Only the search box and its choice: a form field being edited never
    // stops a search.
    ReadSearch();
    if (m_strSearch.isEmpty())
        return;
    auto rows = std::make_shared<MemberTable>();
    const auto r = m_nSearchBy == 0 ? m_store.FindByNumber(m_strSearch, *rows) : m_store.FindByName(m_strSearch, *rows);
    if (r == MemberStore::FindResult::Failed) {
        ShowStatus(m_store.Error());
        return;
    }
    if (r == MemberStore::FindResult::NotFound) {
        // No old rows under the message: they would look like the answer.
        m_model->SetTable(nullptr);
        ShowStatus(Text("IDS_SEARCH_FAIL"));
        return;
    }
    m_model->SetTable(std::move(rows));
}

void CUserDataDlg::OnBnClickedAll()
{
    ShowStatus(QString());
    RefreshList();
}

void CUserDataDlg::OnNMClickList() { LoadRow(SelectedRow()); }

void CUserDataDlg::OnListSelectionChanged()
{
    if (m_bSelecting)
        return;
    LoadRow(SelectedRow());
}

bool CUserDataDlg::LoadRow(int row)
{
    if (row < 0)
        return false;
    const MemberRow sel = m_model->Row(row);
    MemberForm f = Form();
    QString birthday;
    if (m_store.Get(sel.number(), sel.name(), m_strScratchPhoto, f, &birthday) != MemberStore::GetResult::Read) {
        ShowStatus(m_store.Error());
        ForgetLoaded();   // the form no longer shows the highlighted customer
        return false;
    }
    m_nNumber = f.number;
    m_strName = f.name;
    m_nSex = f.sex;
    m_strPhone = f.phone;
    m_strEmail = f.email;
    m_nAge = f.age;
    m_strOperator = f.op;
    m_strRemark = f.remark;
    m_strAddress = f.address;
    m_strBirthday = birthday;
    ShowForm();
    ShowNumber();
    const QDate date = MemberStore::TextToDate(birthday);
    if (date.isValid())
        m_dtBirthday->setDate(date);
    m_strPhotoPath = f.photoPath;
    m_bPhotoFromRow = !m_strPhotoPath.isEmpty();
    m_photo->SetPhoto(m_strPhotoPath);
    m_bLoaded = true;
    m_strLoadedNumber = sel.number();
    m_strLoadedName = sel.name();
    return true;
}

void CUserDataDlg::SelectCustomer(const QString& number, const QString& name, bool load)
{
    const QScopedValueRollback<bool> quiet(m_bSelecting, !load);
    m_list->clearSelection();
    for (int i = 0; i < m_model->rowCount(); ++i)
        if (m_model->Row(i).number() == number && m_model->Row(i).name() == name) {
            m_list->selectRow(i);
            m_list->scrollTo(m_model->index(i, 0));
            return;
        }
}

void CUserDataDlg::ForgetLoaded()
{
    m_bLoaded = false;
    m_strLoadedNumber.clear();
    m_strLoadedName.clear();
}

void CUserDataDlg::OnBnClickedAdd()
{
    ShowStatus(QString());
    if (!ReadForm())
        return;   // nothing stored, the form keeps what was typed
    const auto r = m_store.Add(Form(), *m_records);
    switch (r) {
    case MemberStore::AddResult::NumberError:
        ShowStatus(Text("IDS_INPUT_NUMBERERROR"));
        return;
    case MemberStore::AddResult::NameError:
        ShowStatus(Text("IDS_INPUT_NAMEERROR"));
        return;
    case MemberStore::AddResult::NumberExists:
        ShowStatus(Text("IDS_INPUT_NUMBEREXIST"));
        return;
    case MemberStore::AddResult::CannotOpen:
        ShowStatus(Text("IDS_OPEN_DATA_FAILED"));
        return;
    case MemberStore::AddResult::StoreError: {
        // Refused: the list is read again, the form keeps everything typed.
        const QString error = m_store.Error();
        RefreshList();
        ShowStatus(error);
        return;
    }
    case MemberStore::AddResult::Stored:
        break;
    }
    RefreshList();
    {
        QMessageBox box(QMessageBox::Information, QString::fromLatin1(kAppTitle), Text("IDS_ADD_SUCCESS"),
                        QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("AddSuccess"));
        box.exec();
    }
    ForgetLoaded();
    if (m_bPhotoFromRow) {
        // The shown photo was the clicked customer's, not the next one's.
        m_strPhotoPath.clear();
        m_bPhotoFromRow = false;
        m_photo->SetPhoto(QString());
    }
    m_strName.clear();
    m_strEmail.clear();
    m_strPhone.clear();
    m_strAddress.clear();
    m_strBirthday.clear();
    m_strRemark.clear();
    m_nAge = 20;
    m_nSex = 1;
    m_nNumber = m_nMaxNumber + 1;
    ShowForm();
    ShowNumber();
}

void CUserDataDlg::OnBnClickedModify()
{
    ShowStatus(QString());
    // The customer the form shows, which is the selected one whenever a row
    // is selected (a selection loads its customer).
    if (!m_bLoaded) {
        // The selected row did not load (changed elsewhere, or busy): try
        // again and write nothing, so no customer gets what the form shows
        // of another one.
        const int row = SelectedRow();
        if (row >= 0 && !LoadRow(row)) {
            const QString error = m_store.Error();
            RefreshList();
            ShowStatus(error);
        }
        return;
    }
    if (!ReadForm())
        return;
    const QString number = m_strLoadedNumber, name = m_strLoadedName;
    switch (m_store.Modify(number, name, Form())) {
    case MemberStore::ModifyResult::Stopped:
        ShowStatus(m_store.Error());   // empty for a number or age out of range
        return;
    case MemberStore::ModifyResult::NameError:
        ShowStatus(Text("IDS_INPUT_NAMEERROR"));
        return;
    case MemberStore::ModifyResult::StoreError: {
        const QString error = m_store.Error();
        RefreshList();
        SelectCustomer(number, name, false);   // the form keeps what was typed
        ShowStatus(error);
        return;
    }
    case MemberStore::ModifyResult::Stored:
        RefreshList();
        m_strLoadedName = m_strName.trimmed();
        SelectCustomer(number, m_strLoadedName, false);
        return;
    }
}

void CUserDataDlg::OnBnClickedDelete()
{
    ShowStatus(QString());
    const int row = SelectedRow();
    if (row < 0)
        return;
    const MemberRow sel = m_model->Row(row);
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(kAppTitle), Text("IDS_DELETE_MAKESURE"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("DeleteMakeSure"));
    if (box.exec() != QMessageBox::Yes)
        return;
    m_model->RemoveRow(row);
    if (m_store.Delete(sel.number(), sel.name()) != MemberStore::DeleteResult::Deleted) {
        ShowStatus(m_store.Error());
        return;
    }
    ClearForm();
    RefreshList();
}

void CUserDataDlg::ClearForm()
{
    m_strName.clear();
    m_strOperator.clear();
    m_strPhone.clear();
    m_strRemark.clear();
    m_strEmail.clear();
    m_strBirthday.clear();
    m_strAddress.clear();
    ShowForm();
    m_edNumber->clear();
    m_strPhotoPath.clear();
    m_bPhotoFromRow = false;
    m_photo->SetPhoto(QString());
    ForgetLoaded();
}

void CUserDataDlg::OnBnClickedStartDetect()
{
    ShowStatus(QString());
    CStartPageDlg* page = g_pStartPage.load();
    const int row = SelectedRow();
    // The customer handed over is the one the row shows, also after a search.
    const MemberRow sel = row < 0 ? MemberRow() : m_model->Row(row);
    const int index = row < 0 ? -1 : m_records->Find(sel.number(), sel.name());
    if (index < 0) {
        ShowStatus(Text("IDS_SELECT_FIRST"));
        if (page)
            page->m_bMemberSelected = 0;
        return;
    }
    // The columns the list does not hold, for this one customer; a row
    // removed meanwhile by another copy of the program is said, not handed over.
    MemberInfo info = m_records->Record(size_t(index));
    if (!m_store.Complete(sel.number(), sel.name(), info)) {
        ShowStatus(m_store.Error());
        if (page)
            page->m_bMemberSelected = 0;
        return;
    }
    m_store.Close();
    if (page) {
        page->m_curMember = info;
        page->m_bMemberSelected = 1;
    }
    LeaveWindow(QDialog::Accepted);
}

void CUserDataDlg::OnBnClickedClose()
{
    ShowStatus(QString());
    LeaveWindow(QDialog::Rejected);
}

void CUserDataDlg::reject()
{
    // Any other way out (a close request) counts as Close.
    LeaveWindow(QDialog::Rejected);
}

void CUserDataDlg::LeaveWindow(int result)
{
    m_store.Close();
    if (result != QDialog::Accepted)
        if (CStartPageDlg* page = g_pStartPage.load())
            page->m_bMemberSelected = 0;
    QDialog::done(result);
}

void CUserDataDlg::OnStnDblclickPhoto()
{
    const QString path = QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("BMP file(*.bmp)"),
                                                      nullptr, QFileDialog::ReadOnly);
    if (path.isEmpty())
        return;
    m_strPhotoPath = path;
    m_bPhotoFromRow = false;
    m_photo->SetPhoto(m_strPhotoPath);
}

void CUserDataDlg::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Bitmap 234 stretched once to the window's size, not at every paint.
    static const QImage background = res::LoadImage(234, "BITMAP");
    if (background.isNull()) {
        p.fillRect(rect(), QColor(0xE9, 0xE4, 0xEE));
        return;
    }
    if (m_background.size() != size())
        m_background = QPixmap::fromImage(
            background.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    p.drawPixmap(0, 0, m_background);
}

void CUserDataDlg::keyPressEvent(QKeyEvent* e)
{
    // Neither Escape nor Enter closes the window or presses a button.
    if (IsDialogEndKey(e->key())) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}
