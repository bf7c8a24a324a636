#include "StartPageDlg.h"
#include "app/DialogBuilder.h"
#include <QTimer>
#include "DialogUnits.h"
#include "Ini.h"
#include "LocaleLanguage.h"
#include "QuorvelApp.h"
#include "Resources.h"
#include "widgets/GdipButton.h"
#include <QCloseEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QPainter>
#include <QWindow>
#include <future>

using dialog::Tr;

std::function<void(CStartPageDlg*)> CStartPageDlg::s_runUserData;
std::function<void(CStartPageDlg*)> CStartPageDlg::s_runMainDlg;
std::function<void()> CStartPageDlg::s_afterFirstPaint;

namespace {
struct Pack {
    const char* name;
    const char* file;
};
// Index = combo-box position = value stored in Setup.ini.
const Pack kPacks[CStartPageDlg::kLanguageCount] = {
    {"简体中文", "简体中文.ini"},
    {"繁體中文", "繁體中文.ini"},
    {"English", "English.ini"},
    {"한국어", "한국의.ini"},
    {"Español", "Español.ini"},
};
constexpr int kIdMember = 1002, kIdDetect = 1003, kIdExit = 1004, kIdLanguage = 1075;

// The page's background, a large picture to decode: decoded on a worker
// thread while the page is built, so its first paint need not wait for it,
// and its pixels kept in the program folder for the next start. The page is
// a few rows taller than the picture: it is fitted to the page once, at the
// first paint (which scaled it anyway), rather than scaled again at every
// paint; not on the worker, whose time before the map is the page's on two
// cores.
QImage FittedTo(const QImage& picture, QSize page)
{
    if (picture.isNull() || picture.deviceIndependentSize().toSize() == page)
        return picture;
    QImage fitted(page * picture.devicePixelRatio(), picture.format());
    fitted.setDevicePixelRatio(picture.devicePixelRatio());
    QPainter p(&fitted);
    p.drawImage(QRect(QPoint(), page), picture);   // as a paint of the page would
    return fitted;
}

// The decode under way or done; not begun by asking. UI thread only.
std::shared_future<QImage>& BackgroundSlot()
{
    static std::shared_future<QImage> s_decode;
    return s_decode;
}

std::shared_future<QImage>& Background()
{
    std::shared_future<QImage>& s_decode = BackgroundSlot();
    if (!s_decode.valid()) {
        const qreal scale = res::PictureScale();   // the screens: asked on the UI thread
        const QString folder = CQuorvelApp::ProgramFolder() + "Cache";
        s_decode = std::async(std::launch::async, [scale, folder] {
            return res::LoadImageKept(169, "BITMAP", scale, folder);
        }).share();
    }
    return s_decode;
}
}

QString CStartPageDlg::LanguageName(int index)
{
    return index >= 0 && index < kLanguageCount ? QString::fromUtf8(kPacks[index].name) : QString();
}

QString CStartPageDlg::LanguageFileName(int index)
{
    return index >= 0 && index < kLanguageCount ? QString::fromUtf8(kPacks[index].file) : QString();
}

CStartPageDlg::CStartPageDlg(QWidget* parent) : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog)
{
    const QSize page = MapDialogSize(480, 334);
    Background();
    setObjectName("167");
    setFixedSize(page);
    // Every paint covers the page with the (opaque) background: nothing to
    // clear beneath it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto button = [this](int id, dialog::Rect r) {
        auto* b = m_ui.Add<CGdipButton>(id, r);
        b->setFocusPolicy(Qt::StrongFocus);
        return b;
    };
    m_btnMember = button(kIdMember, {368, 180, 105, 39});
    m_btnDetect = button(kIdDetect, {368, 227, 105, 39});
    m_btnExit = button(kIdExit, {368, 274, 105, 39});
    m_cbLanguage = m_ui.Add<QComboBox>(kIdLanguage);
    // A drop-down list: the template's height is the open list's, the closed
    // box keeps its natural height (PlaceLanguageBox, before the first paint).
    const QRect r = m_ui.Pixels({391, 7, 82, 78});
    m_cbLanguage->setGeometry(r.x(), r.y(), r.width(), 0);
    // Tab: the language box, then the three buttons top to bottom.
    setTabOrder(m_cbLanguage, m_btnMember);
    setTabOrder(m_btnMember, m_btnDetect);
    setTabOrder(m_btnDetect, m_btnExit);
    OnInitDialog();
    connect(m_btnMember, &QAbstractButton::clicked, this, &CStartPageDlg::OnBnClickedMember);
    connect(m_btnDetect, &QAbstractButton::clicked, this, &CStartPageDlg::OnBnClickedDetect);
    connect(m_btnExit, &QAbstractButton::clicked, this, &CStartPageDlg::OnBnClickedExit);
    connect(m_cbLanguage, qOverload<int>(&QComboBox::activated), this, &CStartPageDlg::OnCbnSelchangeLanguage);
}

CStartPageDlg::~CStartPageDlg()
{
    // A decode begun for a next paint (after the main window) ends with the
    // page, not while the process's end takes down what it uses.
    if (BackgroundSlot().valid())
        BackgroundSlot().wait();
}

bool CStartPageDlg::OnInitDialog()
{
    theApp().CreateSharedFonts();
    setWindowTitle(QStringLiteral("Quorvel"));
    const int index = ReadSetting();
    ApplyStartPageTexts();
    // The box's first selection is the first accessibility event, which
    // waits for the session bus: filled last, the rest is done meanwhile.
    for (int i = 0; i < kLanguageCount; ++i)
        m_cbLanguage->insertItem(i, LanguageName(i));
    // Outside 0-4 the box shows no selection.
    m_cbLanguage->setCurrentIndex(index >= 0 && index < kLanguageCount ? index : -1);
    return true;
}

int CStartPageDlg::ReadSetting()
{
    m_strSetupFile = CQuorvelApp::ProgramFolder() + "Setup.ini";
    if (QFileInfo::exists(m_strSetupFile)) {
        const int index = ini::GetPrivateProfileInt("setup", "language", 0, m_strSetupFile);
        LoadLanguage(index);
        return index;
    }
    // First start: the locale's language when a pack speaks it.
    const int fromLocale = PackForEnvironment();
    const int index = fromLocale >= 0 ? fromLocale : 0;
    ini::WritePrivateProfileString("setup", "language", QString::number(index), m_strSetupFile);
    LoadLanguage(index);
    return index;
}

namespace {
// A pack is usable when its section holds at least one text; junk bytes, or
// text without the keys, would leave every caption blank without a word.
bool IsUsablePack(const QString& file)
{
    if (!QFileInfo(file).isFile())
        return false;
    IniFile pack;
    if (!pack.Load(file))
        return false;
    const QString section = QStringLiteral("Setting");
    for (const QString& key : pack.Keys(section))
        if (key.startsWith(QLatin1String("IDS_")) && !pack.Value(section, key, QString()).isEmpty())
            return true;
    return false;
}
}  // namespace

void CStartPageDlg::LoadLanguage(int index)
{
    CQuorvelApp& app = theApp();
    const QString folder = CQuorvelApp::AssetFolder() + "Language";
    app.m_nLanguage = index;
    if (index >= 0 && index < kLanguageCount) {
        app.m_strLanguageFile = folder + "/" + LanguageFileName(index);
        // Message-box buttons and the like follow the pack's language.
        CQuorvelApp::LoadFrameworkTranslations(index);
    }
    if (!IsUsablePack(app.m_strLanguageFile)) {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Quorvel"),
                        QStringLiteral("Language packs is missing, Please reinstall the Program!"),
                        QMessageBox::Ok, this);
        box.setObjectName("LanguageMissing");
        box.exec();
    }
}

void CStartPageDlg::ApplyStartPageTexts()
{
    const struct {
        CGdipButton* button;
        const char* key;
    } rows[] = {{m_btnMember, "IDS_BTN_MEMBER"}, {m_btnDetect, "IDS_BTN_DETECT"}, {m_btnExit, "IDS_BTN_EXIT"}};
    // The three buttons share one picture, decoded once.
    static const QImage look = [] {
        CGdiPlusBitmapResource png;
        png.LoadFromResource(171, "PNG");
        return png.Image();
    }();
    for (const auto& r : rows) {
        r.button->LoadNormalImage(look);
        r.button->SetCaption(Tr(r.key), 0, 12, 35, QString(), 2);
    }
}

void CStartPageDlg::OnCbnSelchangeLanguage(int index)
{
    m_strSetupFile = CQuorvelApp::ProgramFolder() + "Setup.ini";
    // A folder that cannot be written keeps the choice for this run only.
    ini::WritePrivateProfileString("setup", "language", QString::number(index), m_strSetupFile);
    LoadLanguage(index);
    ApplyStartPageTexts();
    update();
}

void CStartPageDlg::OnBnClickedMember()
{
    if (s_runUserData)
        s_runUserData(this);
    else
        return;   // the customer window is not part of this build
    RunMainWindow();
    m_bMemberSelected = 0;
}

void CStartPageDlg::OnBnClickedDetect()
{
    m_bMemberSelected = 0;
    RunMainWindow();
    m_bMemberSelected = 0;
}

void CStartPageDlg::RunMainWindow()
{
    if (!s_runMainDlg)
        return;
    // The main window covers the page for as long as it is open: the page's
    // background (1.5 MB of pixels) is read again from the kept file for its
    // next paint, begun as soon as the main window closes.
    m_background = QImage();
    m_bHaveBackground = false;
    Background() = {};
    s_runMainDlg(this);
    Background();
}

void CStartPageDlg::OnBnClickedExit()
{
    CQuorvelApp::TerminateNow(0);
}

void CStartPageDlg::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (!m_bHaveBackground) {
        m_background = FittedTo(Background().get(), size());
        m_bHaveBackground = true;
    }
    if (m_background.hasAlphaChannel())
        p.fillRect(rect(), palette().window());   // not cleared for this paint
    if (m_background.deviceIndependentSize().toSize() == size())
        p.drawImage(QPoint(0, 0), m_background);
    else if (!m_background.isNull())
        p.drawImage(rect(), m_background);
    else
        p.fillRect(rect(), QColor(0x22, 0x12, 0x3B));
    if (!m_bPainted) {
        m_bPainted = true;
        // After this paint is on screen: the icon (a 256 px picture to
        // decode) is no part of the first sight of this frameless page, and
        // what else waits for it.
        QTimer::singleShot(0, this, [this] {
            setWindowIcon(QIcon(QPixmap::fromImage(res::LoadImage(128, "ICON"))));
            if (s_afterFirstPaint)
                s_afterFirstPaint();
        });
    }
}

void CStartPageDlg::PlaceLanguageBox()
{
    if (m_bLanguageBoxPlaced)
        return;
    m_bLanguageBoxPlaced = true;
    // The natural height of an empty box: with the five names in it, the
    // size hint would measure each of them and load the fonts for the
    // Chinese and Korean ones, which the closed box does not draw.
    QComboBox probe(this);
    m_cbLanguage->resize(m_cbLanguage->width(), probe.sizeHint().height());
}

void CStartPageDlg::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // The height needs the fonts, whose loading need not hold the window
    // back from being mapped: it is set when the window is first exposed,
    // before its first paint.
    if (!m_bLanguageBoxPlaced && windowHandle())
        windowHandle()->installEventFilter(this);
    else
        PlaceLanguageBox();
}

bool CStartPageDlg::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == windowHandle() && e->type() == QEvent::Expose) {
        watched->removeEventFilter(this);
        PlaceLanguageBox();
    }
    return QDialog::eventFilter(watched, e);
}

void CStartPageDlg::closeEvent(QCloseEvent* e)
{
    // A close request ends the modal loop and with it the program.
    e->accept();
    reject();
}
