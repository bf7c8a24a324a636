#include "report/ReportDlg.h"
#include "app/DialogKeys.h"
#include "app/DialogUnits.h"
#include "app/QuorvelApp.h"
#include "app/Resources.h"
#include "app/StartPageDlg.h"
#include "capture/CvvImage.h"
#include "report/OfficeConverter.h"
#include "report/ReportDocument.h"
#include "report/ReportExport.h"
#include "widgets/ImgButton.h"
#include <QDateEdit>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QUrl>

namespace {

enum class Kind { Title, Left, Centred, Line, Multi, Picture, Button, Date };

struct ControlDef {
    int id;
    Kind kind;
    int x, y, w, h;
    const char* key;   // language text, nullptr for none
    bool colon;        // the window adds ":"
};

// Dialog 238, in template order.
const ControlDef kControls[] = {
    {1077, Kind::Title, 7, 7, 411, 26, "IDS_REPORT", false},
    {1093, Kind::Left, 14, 45, 25, 8, "IDS_MEMBER_NAME", false},
    {1062, Kind::Left, 45, 45, 75, 8, nullptr, false},
    {1094, Kind::Left, 178, 45, 25, 8, "IDS_MEMBER_SEX", false},
    {1063, Kind::Left, 204, 45, 23, 8, nullptr, false},
    {1095, Kind::Left, 333, 45, 25, 8, "IDS_MEMBER_AGE", false},
    {1064, Kind::Left, 361, 45, 32, 8, nullptr, false},
    {1088, Kind::Left, 14, 67, 41, 8, "IDS_ZZ_TYPE", true},
    {1065, Kind::Line, 55, 65, 229, 12, nullptr, false},
    {1074, Kind::Picture, 59, 82, 227, 118, nullptr, false},
    {1089, Kind::Centred, 14, 206, 404, 8, "IDS_RESON", true},
    {1066, Kind::Multi, 13, 218, 397, 88, nullptr, false},
    {1090, Kind::Centred, 14, 314, 404, 8, "IDS_SUGGEST", true},
    {1067, Kind::Multi, 13, 327, 398, 97, nullptr, false},
    {1072, Kind::Button, 37, 443, 50, 18, "IDS_SAVE", false},
    {1071, Kind::Button, 187, 443, 50, 18, "IDS_PRINT", false},
    {1073, Kind::Button, 337, 443, 50, 18, "IDS_CLOSE", false},
    {1091, Kind::Left, 19, 482, 41, 8, "IDS_JG_NAME", true},
    {1068, Kind::Line, 61, 480, 136, 14, nullptr, false},
    {1092, Kind::Left, 255, 482, 25, 8, "IDS_DATE", true},
    {1070, Kind::Date, 320, 481, 84, 15, nullptr, false},
};

// The controls the small-screen rule moves, in its order.
const int kScaled[] = {1093, 1094, 1095, 1062, 1063, 1064, 1088, 1065, 1074, 1089,
                       1066, 1090, 1067, 1091, 1068, 1092, 1070, 1072, 1071, 1073};

int s_screenHeightForTests = 0;

// Statics: black text straight on the background picture.
void StaticColours(QWidget* w)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    w->setPalette(pal);
    w->setAutoFillBackground(false);
    w->setAttribute(Qt::WA_TranslucentBackground);
}

// Edits: black on white.
void EditColours(QWidget* w)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    w->setPalette(pal);
}

// Chinese, Japanese and Korean text in the document: font and language
// follow the active pack (0 Simplified, 1 Traditional Chinese, 3 Korean).
void AsianFont(ReportContent& c)
{
    switch (theApp().m_nLanguage.load()) {
    case 1: c.asianFont = "Noto Sans CJK TC"; c.asianLanguage = "zh"; c.asianCountry = "TW"; break;
    case 3: c.asianFont = "Noto Sans CJK KR"; c.asianLanguage = "ko"; c.asianCountry = "KR"; break;
    default: break;
    }
}

QString LanguageText(const char* key)
{
    return CQuorvelApp::GetLanguageText(QString::fromLatin1(key));
}

// The texts of the measurement lines under the picture.
void MeasureTexts(ReportContent& c)
{
    c.distanceLabel = LanguageText("IDS_MEASURE_DISTANCE");
    c.pathLabel = LanguageText("IDS_MEASURE_PATH");
    c.widthLabel = LanguageText("IDS_MEASURE_WIDTH");
    c.normalLabel = LanguageText("IDS_MEASURE_NORMAL");
    c.dilatedLabel = LanguageText("IDS_MEASURE_DILATED");
    c.giantLabel = LanguageText("IDS_MEASURE_GIANT");
    c.scaleFormat = LanguageText("IDS_REPORT_SCALE");
}

} // namespace

// -------------------------------------------------------------- picture area

CReportPicture::CReportPicture(QWidget* parent) : QFrame(parent), m_image(std::make_unique<CvvImage>()) {}

CReportPicture::~CReportPicture() = default;

bool CReportPicture::HasImage() const { return m_image->GetImage() != nullptr; }

void CReportPicture::Refresh()
{
    const QString path = m_path ? m_path() : QString();
    // One stat per paint; the file is decoded again only when it changed.
    const QFileInfo fi(path);
    const bool present = !path.isEmpty() && fi.isFile();
    if (!present) {
        m_image->Destroy();
        m_strShownPath.clear();
        m_nShownSize = -1;
        m_measureLines.clear();
        setToolTip(QString());
        return;
    }
    const QDateTime time = fi.lastModified();
    if (path == m_strShownPath && fi.size() == m_nShownSize && time == m_shownTime && HasImage())
        return;
    m_strShownPath = path;
    m_nShownSize = fi.size();
    m_shownTime = time;
    ++m_nDecodes;
    QByteArray narrow(4096, '\0');
    CQuorvelApp::ToAnsi(path, narrow.data(), int(narrow.size()));
    if (!m_image->Load(narrow.constData(), 1))
        m_image->Destroy();
    // The measurements taken on it, read with the picture.
    ReportContent c;
    c.sidecar = ReadPictureSidecar(path);
    MeasureTexts(c);
    m_measureLines = HasImage() ? ReportMeasureLines(c) : QStringList();
    setToolTip(m_measureLines.join(QLatin1Char('\n')));
}

void CReportPicture::paintEvent(QPaintEvent*)
{
    Refresh();
    QPainter p(this);
    if (HasImage())
        m_image->DrawToHDC(&p, rect());
    if (HasImage() && !m_measureLines.isEmpty()) {
        // A read-only band along the picture's foot, so no control moves.
        const QFontMetrics fm(font());
        const int lineH = fm.height();
        const int shown = std::min<int>(int(m_measureLines.size()), std::max(1, height() / 2 / lineH));
        const QRect band(0, height() - shown * lineH - 6, width(), shown * lineH + 6);
        p.fillRect(band, QColor(0, 0, 0, 160));
        p.setPen(Qt::white);
        // Too many for half the picture: the first ones, and the scale line last.
        for (int i = 0; i < shown; ++i) {
            const QString& line = i == shown - 1 ? m_measureLines.back() : m_measureLines[i];
            p.drawText(QRect(6, band.top() + 3 + i * lineH, width() - 12, lineH), Qt::AlignLeft | Qt::AlignVCenter,
                       fm.elidedText(line, Qt::ElideRight, width() - 12));
        }
    }
    // The black frame of the static.
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

// ------------------------------------------------------------------- window

void CReportDlg::SetScreenHeightForTests(int height) { s_screenHeightForTests = height; }

CReportDlg::CReportDlg(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QString::number(IDD));
    setFixedSize(MapDialogSize(425, 509));
    QFont f = font();
    f.setPixelSize(11);   // "MS Shell Dlg" 8 pt at 96 dpi
    setFont(f);

    for (const ControlDef& c : kControls) {
        QWidget* w = nullptr;
        switch (c.kind) {
        case Kind::Title:
        case Kind::Left:
        case Kind::Centred: {
            auto* l = new QLabel(this);
            l->setAlignment((c.kind == Kind::Left ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignTop);
            StaticColours(l);
            w = l;
            break;
        }
        case Kind::Line: {
            auto* e = new QLineEdit(this);
            e->setFrame(true);
            EditColours(e);
            w = e;
            break;
        }
        case Kind::Multi: {
            auto* e = new QPlainTextEdit(this);
            e->setTabChangesFocus(true);
            e->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            EditColours(e);
            w = e;
            break;
        }
        case Kind::Picture:
            w = m_picture = new CReportPicture(this);
            break;
        case Kind::Button: {
            auto* b = new CImgButton(this);
            b->setFocusPolicy(Qt::StrongFocus);
            w = b;
            break;
        }
        case Kind::Date: {
            auto* d = new QDateEdit(QDate::currentDate(), this);
            d->setCalendarPopup(true);
            d->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
            EditColours(d);
            w = m_dtDate = d;
            break;
        }
        }
        w->setObjectName(QString::number(c.id));
        w->setGeometry(MapDialogRect(c.x, c.y, c.w, c.h));
    }
    m_edType = Control<QLineEdit>(kIdType);
    m_edInstitution = Control<QLineEdit>(kIdInstitution);
    m_edReason = Control<QPlainTextEdit>(kIdReason);
    m_edSuggest = Control<QPlainTextEdit>(kIdSuggest);
    m_picture->m_path = [this] { return m_fnPicturePath ? m_fnPicturePath() : QString(); };

    // The busy indicator: over the row of buttons, between Save and Print.
    m_busy = new QLabel(this);
    m_busy->setObjectName(QStringLiteral("busy"));
    m_busy->setAlignment(Qt::AlignCenter);
    StaticColours(m_busy);
    const QRect save = MapDialogRect(37, 443, 50, 18);
    m_busy->setGeometry(0, save.bottom() + 14, width(), 16);
    m_busy->hide();

    OnInitDialog();
}

CReportDlg::~CReportDlg()
{
    delete m_job.data();   // before the converter it uses
}

QString CReportDlg::Text(const char* key) const { return LanguageText(key); }

bool CReportDlg::OnInitDialog()
{
    // 2. the shared title font
    Control<QLabel>(kIdTitle)->setFont(theApp().m_fontTitle);

    // 3. the customer, or the guest texts
    CStartPageDlg* page = g_pStartPage.load();
    if (page && page->m_bMemberSelected == 1) {
        Control<QLabel>(kIdName)->setText(MemberInfo::Field(page->m_curMember.Name));
        Control<QLabel>(kIdSex)->setText(MemberInfo::Field(page->m_curMember.Sex));
        Control<QLabel>(kIdAge)->setText(MemberInfo::Field(page->m_curMember.Age));
    } else {
        Control<QLabel>(kIdName)->setText(Text("IDS_MEMBER_CUSTOMER"));
        Control<QLabel>(kIdSex)->setText(QStringLiteral("-"));
        Control<QLabel>(kIdAge)->setText(QStringLiteral("-"));
    }
    for (int id : {int(kIdName), int(kIdSex), int(kIdAge)})
        Control<QLabel>(id)->setTextFormat(Qt::PlainText);

    // 4. the three buttons
    m_btnSave = Control<CImgButton>(kIdSave);
    m_btnPrint = Control<CImgButton>(kIdPrint);
    m_btnClose = Control<CImgButton>(kIdClose);
    for (CImgButton* b : {m_btnSave, m_btnPrint, m_btnClose}) {
        b->LoadBitmaps(243, 244, 243, 0);
        b->resize(96, 28);   // the bitmap's size, also when it is missing
        b->SetCaptionColor(QColor(0xFF, 0xFF, 0xFF));
    }
    connect(m_btnClose, &QAbstractButton::clicked, this, &CReportDlg::OnBnClickedClose);
    connect(m_btnSave, &QAbstractButton::clicked, this, &CReportDlg::OnBnClickedSave);
    connect(m_btnPrint, &QAbstractButton::clicked, this, &CReportDlg::OnBnClickedPrint);

    // 5. small screens
    int screenHeight = s_screenHeightForTests;
    if (screenHeight <= 0 && QGuiApplication::primaryScreen())
        screenHeight = QGuiApplication::primaryScreen()->geometry().height();
    if (screenHeight > 0 && screenHeight <= kSmallScreenHeight)
        ScaleLayoutToScreen(screenHeight);

    // 6. the texts
    ApplyLanguage();

    // The office program comes up while the operator types.
    m_converter = std::make_unique<COfficeConverter>(ReadOfficeSettings());
    m_converter->StartWarm();
    return true;
}

void CReportDlg::ApplyLanguage()
{
    for (const ControlDef& c : kControls) {
        if (!c.key)
            continue;
        const QString text = Text(c.key) + (c.colon ? QStringLiteral(":") : QString());
        QWidget* w = Control<QWidget>(c.id);
        if (auto* l = qobject_cast<QLabel*>(w))
            l->setText(text);
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            b->setText(text);
    }
}

QRect CReportDlg::ScaleRect(const QRect& r, int clientHeight, int screenHeight)
{
    if (clientHeight <= 0)
        return r;
    const int top = int(double(r.top()) / clientHeight * screenHeight);
    const int bottom = int(double(r.top() + r.height()) / clientHeight * screenHeight);
    return QRect(r.left(), top, r.width(), bottom - top);
}

void CReportDlg::ScaleLayoutToScreen(int screenHeight)
{
    const int client = height();
    for (int id : kScaled) {
        QWidget* w = Control<QWidget>(id);
        w->setGeometry(ScaleRect(w->geometry(), client, screenHeight));
    }
    // The window itself keeps to the screen; what lies below is background.
    setFixedHeight(std::min(height(), screenHeight));
    m_busy->move(m_busy->x(), std::min(m_busy->y(), m_btnSave->geometry().bottom() + 4));
}

QString CReportDlg::DocumentName(const QDateTime& when)
{
    const QDate d = when.date();
    const QTime t = when.time();
    return QString::asprintf("%d%02d%02d-%02d%02d%02d.doc", d.year(), d.month(), d.day(), t.hour(), t.minute(),
                             t.second());
}

ReportContent CReportDlg::Content() const
{
    ReportContent c;
    c.title = Text("IDS_REPORT");
    c.nameLabel = Text("IDS_MEMBER_NAME");
    c.sexLabel = Text("IDS_MEMBER_SEX");
    c.ageLabel = Text("IDS_MEMBER_AGE");
    c.typeLabel = Text("IDS_ZZ_TYPE");
    c.reasonLabel = Text("IDS_RESON");
    c.suggestLabel = Text("IDS_SUGGEST");
    c.institutionLabel = Text("IDS_JG_NAME");
    c.dateLabel = Text("IDS_DATE");
    c.name = Control<QLabel>(kIdName)->text();
    c.sex = Control<QLabel>(kIdSex)->text();
    c.age = Control<QLabel>(kIdAge)->text();
    c.type = m_edType->text();
    c.reason = m_edReason->toPlainText();
    c.suggest = m_edSuggest->toPlainText();
    c.institution = m_edInstitution->text();
    c.date = m_dtDate->date().toString(QStringLiteral("yyyy/MM/dd"));
    // The picture the window shows: a deleted one is left out, as it is
    // from the picture area.
    c.picturePath = m_fnPicturePath ? m_fnPicturePath() : QString();
    if (!c.picturePath.isEmpty() && !QFileInfo(c.picturePath).isFile())
        c.picturePath.clear();
    c.sidecar = ReadPictureSidecar(c.picturePath);
    MeasureTexts(c);
    AsianFont(c);
    return c;
}

bool CReportDlg::Busy() const { return !m_job.isNull(); }

void CReportDlg::SetBusy(bool busy)
{
    m_btnSave->setEnabled(!busy);
    m_btnPrint->setEnabled(!busy);
    m_busy->setVisible(busy);
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void CReportDlg::ShowMessage(const QString& text)
{
    m_strLastMessage = text;
    if (m_showMessage) {
        m_showMessage(text);
        return;
    }
    QMessageBox box(QMessageBox::Information, QStringLiteral("Quorvel"), text, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("ReportMessage"));
    box.exec();
}

void CReportDlg::ExportReport()
{
    if (Busy())
        return;   // one export at a time; the buttons say so
    const QString folder = m_fnImageFolder ? m_fnImageFolder() : QString();
    const QString stamp = QFileInfo(DocumentName(QDateTime::currentDateTime())).completeBaseName();
    if (!m_converter->Installed()) {
        // Nothing else changes.
        m_bPrintAfterExport = false;
        ShowMessage(QStringLiteral("save to file failed! maybe office not installed"));
        emit exportFinished(false);
        return;
    }
    auto* job = new CReportExport(m_converter.get(), this);
    m_job = job;
    m_busy->setText(Text("IDS_REPORT_SAVING"));
    SetBusy(true);
    connect(job, &CReportExport::docSaved, this, [this](const QString& path) {
        m_strDocPath = path;
        m_strPdfPath.clear();
        m_bExported = 1;
        // Left open for the operator, as the word processor did.
        if (m_openDocument)
            m_openDocument(path);
        else
            QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    });
    connect(job, &CReportExport::finished, this, &CReportDlg::OnExportDone);
    job->Start(Content(), folder, stamp);
}

void CReportDlg::OnExportDone(const ReportResult& r)
{
    if (m_job)
        m_job->deleteLater();
    m_job = nullptr;
    SetBusy(false);
    const bool saved = !r.docPath.isEmpty();
    if (saved)
        m_strPdfPath = r.pdfPath;
    QString message;
    switch (r.error) {
    case ReportResult::None: break;
    case ReportResult::NotInstalled: message = QStringLiteral("save to file failed! maybe office not installed"); break;
    case ReportResult::FolderMissing: message = Text("IDS_REPORT_FOLDER_MISSING"); break;
    case ReportResult::WriteFailed: message = Text("IDS_REPORT_WRITE_FAILED"); break;
    case ReportResult::ConvertFailed: message = Text("IDS_REPORT_CONVERT_FAILED"); break;
    case ReportResult::TimedOut: message = Text("IDS_REPORT_CONVERT_TIMEOUT"); break;
    case ReportResult::PdfFailed: message = Text("IDS_REPORT_PDF_FAILED"); break;
    }
    if (!message.isEmpty()) {
        if (!r.detail.isEmpty() && r.error != ReportResult::NotInstalled)
            message += QStringLiteral("\n\n") + r.detail.left(2000);
        m_bCloseRequested = false;   // the operator may try again
    }
    // A kept-running office that went away comes back for the next save.
    m_converter->StartWarm();
    const bool print = m_bPrintAfterExport && saved;
    m_bPrintAfterExport = false;
    if (!message.isEmpty())
        ShowMessage(message);
    emit exportFinished(saved);
    if (print)
        PrintReport();
    else if (m_bCloseRequested)
        OnBnClickedClose();
}

void CReportDlg::PrintReport()
{
    if (Busy())
        return;
    if (m_strDocPath.isEmpty() || !m_bExported) {
        emit printFinished(false);
        return;   // nothing was exported: nothing to print
    }
    auto* job = new CReportExport(m_converter.get(), this);
    m_job = job;
    m_busy->setText(Text("IDS_REPORT_PRINTING"));
    SetBusy(true);
    connect(job, &CReportExport::printed, this, [this](bool ok, const QString& answer) {
        if (m_job)
            m_job->deleteLater();
        m_job = nullptr;
        SetBusy(false);
        QString text = Text(ok ? "IDS_PRINT_SENT" : "IDS_PRINT_FAILED");
        if (!answer.isEmpty())
            text += QStringLiteral("\n\n") + answer.left(2000);
        ShowMessage(text);
        emit printFinished(ok);
        if (m_bCloseRequested)
            OnBnClickedClose();
    });
    const OfficeSettings& s = m_converter->Settings();
    if (!m_strPdfPath.isEmpty() && QFileInfo(m_strPdfPath).isFile())
        job->Print(m_strPdfPath, s.lp, s.printTimeoutMs);
    else
        job->PrintDocument(m_strDocPath, s.lp, s.printTimeoutMs);
}

void CReportDlg::OnBnClickedSave()
{
    m_bPrintAfterExport = false;
    ExportReport();
}

void CReportDlg::OnBnClickedPrint()
{
    if (Busy())
        return;
    if (!m_bExported) {
        m_bPrintAfterExport = true;
        ExportReport();
        return;
    }
    PrintReport();
}

void CReportDlg::OnBnClickedClose()
{
    // A save or print that runs is finished first; the window ends with it.
    if (Busy()) {
        m_bCloseRequested = true;
        return;
    }
    m_bCloseRequested = false;
    QDialog::done(QDialog::Rejected);
}

void CReportDlg::reject()
{
    // A close request from outside counts as Close.
    OnBnClickedClose();
}

void CReportDlg::closeEvent(QCloseEvent* e)
{
    e->ignore();
    OnBnClickedClose();
}

void CReportDlg::keyPressEvent(QKeyEvent* e)
{
    // Enter and Escape never end the window or press a button.
    if (IsDialogEndKey(e->key())) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void CReportDlg::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    static const QImage background = res::LoadImage(239, "BITMAP");
    if (!background.isNull())
        p.drawImage(rect(), background);
    else
        p.fillRect(rect(), QColor(0xE9, 0xE4, 0xEE));
}
