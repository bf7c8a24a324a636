// Construction, initialisation, layout, painting and control switching.
#include "app/DialogBuilder.h"
#include "mainwnd/QuorvelDlg.h"
#include "app/MallocArenas.h"

#include "app/QuorvelApp.h"
#include "app/Resources.h"
#include "view/FramePane.h"
#include "capture/UsbCamera.h"
#include "capture/WifiCamera.h"
#include "mainwnd/CommandKeys.h"
#include "mainwnd/FrameTimeDlg.h"
#include "mainwnd/MeasureTools.h"
#include "mainwnd/MediaFolders.h"
#include "mainwnd/WifiLinkGate.h"
#include "widgets/GdipButton.h"
#include "widgets/MenuEx.h"
#include "widgets/PictureEx.h"

#include <QCoreApplication>
#include <algorithm>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

using dialog::Tr;

namespace {

// The widget class CreateControls makes for a control. Bitmap and Text both become a QLabel;
// ApplyControlColours picks out these two kinds to colour, and the other kinds keep their own
// look.
enum class Kind { Gdip, Bitmap, BitmapButton, Frame, Picture, Text };

// The id doubles as the widget's object name, written in decimal, which is how Control() finds it
// again. The kind has to agree with the cast NameControls makes for the same id, or the named
// member stays null.
struct ControlDef {
    int id;
    Kind kind;
};

// Template 102, in template order.
const ControlDef kControls[] = {
    {1001, Kind::Gdip}, {1002, Kind::Gdip}, {1003, Kind::Gdip}, {1004, Kind::Gdip},
    {1005, Kind::Gdip}, {1006, Kind::Gdip}, {1007, Kind::Bitmap}, {1008, Kind::Gdip},
    {1009, Kind::BitmapButton}, {1010, Kind::BitmapButton}, {1011, Kind::Frame},
    {1012, Kind::Gdip}, {1013, Kind::Picture}, {1014, Kind::Gdip}, {1015, Kind::Gdip},
    {1016, Kind::Gdip}, {1017, Kind::Gdip}, {1022, Kind::Gdip}, {1023, Kind::Bitmap},
    {1026, Kind::Gdip}, {1027, Kind::Gdip}, {1035, Kind::Text}, {1036, Kind::Bitmap},
    {1096, Kind::Text}, {1106, Kind::Text}, {1110, Kind::Text},
};

// One row of SetupButtons' work. normal and alternate are PNG resource numbers, with 0 for no
// second picture. altCaption is read through its first character, so it must be "" and not null
// when there is none.
struct ButtonLook {
    int id, normal, alternate;
    const char* caption;
    float offset;
    int fontW, fontH;
    const char* altCaption;   // key, "" for none
    int align;
    bool toggle;
};

// An id listed here must be a Kind::Gdip control, since SetupButtons uses the cast button without
// a check. A toggle row carries both looks: 1004 has picture 166 with the play caption and 140
// with the pause caption. 1026 and 1027 get their pictures outside this table.
const ButtonLook kButtonLooks[] = {
    {1001, 137, 0, "IDS_BTN_FULLSCREEN", 0.4f, 8, 20, "", 2, false},
    {1002, 139, 148, "IDS_BTN_SCALE", 0.4f, 8, 20, "IDS_BTN_SCALE", 2, true},
    {1003, 138, 0, "IDS_BTN_SNAP", 0.4f, 8, 20, "", 2, false},
    {1015, 271, 272, "IDS_BTN_VIDEO", 0.4f, 8, 20, "IDS_BTN_STOP", 2, true},
    {1014, 245, 0, "IDS_BTN_REPORT", 0.4f, 8, 20, "", 2, false},
    {1004, 166, 140, "IDS_BTN_PLAY", 0.4f, 8, 20, "IDS_BTN_PAUSE", 2, true},
    {1005, 142, 0, "IDS_COMPARE_IMAGE", 0.0f, 10, 28, "", 2, false},
    {1006, 142, 0, "IDS_COMPARE_VIDEO", 0.0f, 10, 28, "", 2, false},
    {1012, 144, 0, "IDS_BTN_BACK", 0.3f, 8, 26, "", 2, false},
    {1016, 157, 175, "IDS_BTN_PEN", 0.4f, 8, 20, "IDS_BTN_PEN", 2, true},
    {1008, 158, 0, "IDS_BTN_ERASE", 0.4f, 8, 20, "", 2, false},
    {1022, 164, 0, "IDS_BTN_RETRY", 0.4f, 8, 24, "", 2, false},
    {1017, 173, 0, "IDS_BTN_FILE", 0.4f, 8, 20, "", 2, false},
};


// An id without a control is passed over silently, so callers can name ids freely.
void SetVisibleId(const CQuorvelDlg* dlg, int id, bool visible)
{
    if (QWidget* w = dlg->Control(id))
        w->setVisible(visible);
}

// The title band's picture at the band's size, its foot line (the picture's
// last two rows) kept two pixels high: stretched whole from 38 to 42 rows the
// line smears into a third, dim row that shows as a seam beside the logo.
QPixmap TitleBandPicture(QSize size, qreal dpr)
{
    const QImage src = res::LoadImage(130, "BITMAP");
    // Without a picture, or with no rows left above the two-pixel foot, there is nothing to split
    // and the plain stretch serves.
    if (src.isNull() || size.height() <= 2)
        return res::Stretched(src, size, dpr);
    // QImage::copy counts in the image's own pixels, so the two foot rows are scaled by its pixel
    // ratio: at ratio 1.5 the foot is 3 rows.
    const int foot = qRound(2 * src.devicePixelRatio());
    // Allocated in device pixels and then marked with the ratio, so the painter below works in
    // window units: 42 rows at ratio 1.5 are 63 pixel rows.
    QPixmap out(size * dpr);
    out.setDevicePixelRatio(dpr);
    out.fill(Qt::black);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const int w = size.width(), h = size.height();
    // With a 38-row picture at ratio 1 and a band of 42, the upper 36 rows are stretched to 40 and
    // the last 2 are drawn as 2, so just the part above the line is scaled in height.
    p.drawImage(QRectF(0, 0, w, h - 2), src.copy(0, 0, src.width(), src.height() - foot));
    p.drawImage(QRectF(0, h - 2, w, 2), src.copy(0, src.height() - foot, src.width(), foot));
    return out;
}

}  // namespace

// ============================================================ construction

CQuorvelDlg::CQuorvelDlg(const CurrentCustomer& customer, QWidget* parent) : QDialog(parent), m_customer(customer)
{
    setObjectName(QString::number(IDD));
    // Popup without caption: a frameless top-level window.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // Qt no longer clears the window before painting, so paintEvent has to cover the whole client
    // area itself; its plain fill when the background picture fails depends on this.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    m_restart = [] { return CQuorvelApp::RestartProgram(); };

    // The name carries the timer id, for example "timer10". The timers are members as well as
    // children: members are destroyed before the QObject base deletes its children, so they leave
    // the child list in time and are not deleted twice.
    const std::pair<QTimer*, int> timers[] = {{&m_timerDrag, kTimerDrag},
                                              {&m_timerCopyRight, kTimerCopyRight},
                                              {&m_timerFirstScan, kTimerFirstScan},
                                              {&m_timerStatus, kTimerStatus}};
    for (auto [t, id] : timers) {
        t->setParent(this);
        t->setObjectName(QStringLiteral("timer%1").arg(id));
    }
    // Just the intervals are set here; nothing is started in the constructor. The first-scan timer
    // is started near the end of OnInitDialog.
    m_timerDrag.setInterval(50);
    m_timerCopyRight.setInterval(20000);
    m_timerFirstScan.setInterval(1000);
    m_timerStatus.setInterval(1500);
    connect(&m_timerDrag, &QTimer::timeout, this, &CQuorvelDlg::OnDragStep);
    connect(&m_timerCopyRight, &QTimer::timeout, this, &CQuorvelDlg::OnCopyRightTimer);
    connect(&m_timerFirstScan, &QTimer::timeout, this, [this] {
        // The timer repeats by default. Stopping it before the scan keeps the scan from starting
        // again if it runs an event loop or takes longer than the interval.
        m_timerFirstScan.stop();
        OnFirstScan();
    });
    connect(&m_timerStatus, &QTimer::timeout, this, &CQuorvelDlg::OnStatusTimer);
    m_timerGiveBack.setParent(this);
    // Starting a single-shot timer that is already running begins its second anew, so several
    // starts close together lead to one call of GiveBackFreeMemory.
    m_timerGiveBack.setSingleShot(true);
    m_timerGiveBack.setInterval(1000);
    connect(&m_timerGiveBack, &QTimer::timeout, this, [] { GiveBackFreeMemory(); });

    // The order matters: CreateControls fills the named members, DoDataExchange connects through
    // them without null checks, the feed is given the video pane, the gate is given the feed, and
    // ConnectFeed needs the feed to exist.
    CreateControls();
    DoDataExchange();
    m_feed = std::make_unique<LiveFeed>(m_pVideo);
    m_pLinkGate = std::make_unique<WifiLinkGate>(this, m_feed.get());
    ConnectFeed();
}

// Connects the feed's signals to the window, once, from the constructor. Those without
// Qt::QueuedConnection use Qt's automatic choice: a direct call when emitted on the window's
// thread, queued from another one. With the window as context, the lambdas are dropped when it is
// destroyed.
void CQuorvelDlg::ConnectFeed()
{
    LiveFeed* feed = m_feed.get();
    // Queued: the frame path never runs window code, whatever its thread.
    connect(feed, &LiveFeed::pictureSize, this, [this](int w, int h) {
        // A queued size can still be delivered after m_bClosing is set; the layout is then left
        // alone.
        if (!m_bClosing)
            OnPictureSize(w, h);
    }, Qt::QueuedConnection);
    connect(feed, &LiveFeed::rulerDrawn, this, &CQuorvelDlg::RepaintOverRuler, Qt::QueuedConnection);
    connect(feed, &LiveFeed::frozenFrameStored, this, [this] { update(); }, Qt::QueuedConnection);
    // At once on the UI thread, queued from the frame threads.
    connect(feed, &LiveFeed::clockText, this, [this](const QString& stamp) {
        // The strip is made in OnInitDialog, while the feed is connected in the constructor, so a
        // stamp may come before there is a strip to show it.
        if (m_pFrameTimeDlg)
            m_pFrameTimeDlg->SetClockText(stamp);
    });
    connect(feed, &LiveFeed::snapshotStored, this, &CQuorvelDlg::SnapshotDone);
    connect(feed, &LiveFeed::status, this, [this](const QString& text, int ms) {
        if (!m_bClosing)
            ShowStatus(text, ms);
    });
    connect(feed, &LiveFeed::recordingStarted, this, &CQuorvelDlg::OnRecordingStarted);
    connect(feed, &LiveFeed::recordingEnded, this, &CQuorvelDlg::OnRecordingEnded);
    connect(feed, &LiveFeed::shutterPressed, this, &CQuorvelDlg::OnShutterButton);
    connect(feed, &LiveFeed::devicesChanged, this, &CQuorvelDlg::OnDeviceChange);
    connect(feed, &LiveFeed::captureFailed, this, &CQuorvelDlg::OnCaptureError);
    connect(feed, &LiveFeed::clipStored, this, &CQuorvelDlg::OnClipStored);
}

void CQuorvelDlg::RepaintOverRuler()
{
    // 1027 and the ruler menu lie over the picture.
    if (m_btnMagnification)
        m_btnMagnification->update();
    // The menu is null until CreateMenus has run, and a hidden menu covers nothing.
    if (m_pRulerMenu && m_pRulerMenu->isVisible())
        m_pRulerMenu->update();
}

CQuorvelDlg::~CQuorvelDlg()
{
    // Set first, because the size and status handlers from the feed look at it and must do nothing
    // from now on.
    m_bClosing = true;
    m_timerFirstScan.stop();
    m_timerDrag.stop();
    m_timerCopyRight.stop();
    // From here no link thread reaches this window, whatever it is doing.
    m_pLinkGate->Detach();
    // The watch is started at the end of OnInitDialog, so a window that was never shown has none
    // to stop.
    if (m_bInitDone)
        StopDeviceWatch();
    m_feed->Close();
    m_feed->CloseCamera();
    // Called here rather than left to the member destructors: members go in reverse order of
    // declaration, so the gate would be destroyed before the worker pointers declared above it.
    StopWorkers();
    // Ended while the feed still exists, because the window's answers as CompareHost (folders,
    // last frame, live state) go through m_feed.
    DestroyCompareWindow();
}

// Makes the template's widgets in table order and gives them their fixed properties; positions
// come later from ArrangeControls. For sibling widgets in Qt, the order of creation is also the
// initial stacking, later ones on top, and the initial Tab order, so reordering kControls changes
// both.
void CQuorvelDlg::CreateControls()
{
    for (const ControlDef& c : kControls) {
        QWidget* w = nullptr;
        switch (c.kind) {
        case Kind::Gdip: w = new CGdipButton(this); break;
        case Kind::Bitmap: {
            auto* l = new QLabel(this);
            // Among the Bitmap controls the title band scales its picture from here on. The logo
            // is switched to scaling further down, and 1023 is sized to its picture instead.
            l->setScaledContents(c.id == 1007);
            w = l;
            break;
        }
        case Kind::BitmapButton: {
            auto* b = new QPushButton(this);
            b->setFlat(true);
            b->setAutoDefault(false);   // never the dialog's default: no key ends the window
            b->setIconSize(QSize(38, 38));
            b->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; }"));
            w = b;
            break;
        }
        case Kind::Frame: w = new FramePane(this); break;
        case Kind::Picture: w = new CPictureEx(this); break;
        case Kind::Text: w = new QLabel(this); break;
        }
        m_ui.Add(w, c.id);
    }
    // Has to follow the loop and precede the rest of this method, which works through the named
    // members.
    NameControls();
    if (auto* l = m_pHandbook)
        l->setText(QStringLiteral("微循环知识手册"));
    for (QLabel* l : {m_pNoCameraText, m_pStatusLine, m_pHandbook})
        l->setAlignment(Qt::AlignCenter);
    if (auto* l = m_pTitle)
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // Pictures of fixed size.
    if (auto* band = m_pTitleBand) {
        band->setPixmap(QPixmap::fromImage(res::LoadImage(130, "BITMAP")));
        band->lower();
    }
    if (auto* nodev = m_pNoCamera) {
        const QImage img = res::LoadImage(163, "BITMAP");
        nodev->setPixmap(QPixmap::fromImage(img));
        // ArrangeControls passes this label's size to the layout. The fixed 518 by 172 keeps a
        // usable size there when the picture can't be loaded.
        nodev->resize(img.isNull() ? QSize(518, 172) : img.deviceIndependentSize().toSize());
    }
    if (auto* logo = m_pLogo) {
        logo->setPixmap(QPixmap::fromImage(res::LoadImage(232, "BITMAP")));
        logo->setScaledContents(true);
    }
    // Starting sizes for the layout, which reads the current size of both widgets. 1027 keeps 40
    // by 40 through the first ArrangeControls and takes the size of picture 215 afterwards, if
    // that loads.
    m_picAnimation->resize(400, 300);
    m_btnMagnification->resize(40, 40);

    // The buttons take the focus from the keyboard (Tab, Space presses), as
    // the start page's do; a click leaves the focus where it was.
    for (const ControlDef& c : kControls)
        if (auto* b = qobject_cast<QAbstractButton*>(Control(c.id)))
            b->setFocusPolicy(Qt::TabFocus);

    ApplyControlColours();
}

// Each cast yields null when the id is missing or its widget has another class. DoDataExchange and
// ArrangeControls use many of these members unchecked, so kControls and this list have to be
// changed together.
void CQuorvelDlg::NameControls()
{
    auto gdip = [this](int id) { return qobject_cast<CGdipButton*>(Control(id)); };
    auto label = [this](int id) { return qobject_cast<QLabel*>(Control(id)); };
    m_picAnimation = qobject_cast<CPictureEx*>(Control(1013));
    m_btnFullScreen = gdip(1001);
    m_btnMinimize = qobject_cast<QPushButton*>(Control(1010));
    m_btnClose = qobject_cast<QPushButton*>(Control(1009));
    m_btnRuler = gdip(1002);
    m_btnSnap = gdip(1003);
    m_btnVideo = gdip(1015);
    m_btnPlay = gdip(1004);
    m_btnCompareImage = gdip(1005);
    m_btnCompareVideo = gdip(1006);
    m_btnBack = gdip(1012);
    m_btnErase = gdip(1008);
    m_btnPen = gdip(1016);
    m_btnRetry = gdip(1022);
    m_btnFile = gdip(1017);
    m_btnMagnification = gdip(1027);
    m_btnResolution = gdip(1026);
    m_btnReport = gdip(1014);
    m_pVideo = qobject_cast<FramePane*>(Control(1011));
    m_pTitleBand = label(1007);
    m_pTitle = label(1035);
    m_pNoCamera = label(1023);
    m_pLogo = label(1036);
    m_pNoCameraText = label(1096);
    m_pStatusLine = label(1106);
    m_pHandbook = label(1110);
}

// Runs once, from the constructor. A second run would connect the same signals again, and one
// click would then call its handler twice.
void CQuorvelDlg::DoDataExchange()
{
    // picture-only buttons: named for screen readers by the pack
    m_btnMinimize->setAccessibleName(CQuorvelApp::GetLanguageText(QStringLiteral("IDS_BTN_MINIMIZE")));
    m_btnClose->setAccessibleName(CQuorvelApp::GetLanguageText(QStringLiteral("IDS_CLOSE")));

    connect(m_btnPlay, &QAbstractButton::clicked, this, &CQuorvelDlg::OnBnClickedPlay);
    connect(m_btnRetry, &QAbstractButton::clicked, this, &CQuorvelDlg::OnBnClickedRetry);
    connect(m_btnClose, &QAbstractButton::clicked, this, &CQuorvelDlg::OnBnClickedClose);
    connect(m_btnMinimize, &QAbstractButton::clicked, this, &CQuorvelDlg::OnBnClickedMinimize);
    connect(m_btnBack, &QAbstractButton::clicked, this, &CQuorvelDlg::OnBnClickedBack);
    connect(m_btnFile, &QAbstractButton::clicked, this, &CQuorvelDlg::OnBnClickedFile);
    connect(m_btnResolution, &QAbstractButton::clicked, this, &CQuorvelDlg::OnBnClickedResolution);
    connect(m_btnMagnification, &QAbstractButton::clicked, this,
            &CQuorvelDlg::OnBnClickedMagnification);
    connect(m_btnReport, &QAbstractButton::clicked, this, &CQuorvelDlg::OnBnClickedReport);
    // 1001, 1005, 1006, 1008 and 1016 have no connection in this method.
    WireCompareCommands();
    connect(m_btnSnap, &QAbstractButton::clicked, this, &CQuorvelDlg::OnBnClickedSnap);
    connect(m_btnVideo, &QAbstractButton::clicked, this, &CQuorvelDlg::OnBnClickedVideo);
    connect(m_btnRuler, &QAbstractButton::clicked, this, &CQuorvelDlg::OnBnClickedRuler);
}

void CQuorvelDlg::ApplyControlColours()
{
    // 1110: blue on white; 1007: white, transparent; other statics white on black.
    for (const ControlDef& c : kControls) {
        // Buttons, pane and animation are skipped, which leaves the QLabel controls.
        if (c.kind != Kind::Text && c.kind != Kind::Bitmap)
            continue;
        QWidget* w = Control(c.id);
        if (c.id == 1110) {
            dialog::TextOnColour(w, QColor(0, 0, 255), Qt::white);
        } else if (c.id == 1007) {
            QPalette pal = w->palette();
            pal.setColor(QPalette::WindowText, Qt::white);
            w->setPalette(pal);
            // With no fill of its own, the label lets what lies behind it show wherever its
            // picture doesn't cover.
            w->setAutoFillBackground(false);
        } else {
            dialog::TextOnColour(w, Qt::white, Qt::black);
        }
    }
}

QWidget* CQuorvelDlg::Control(int id) const
{
    // Direct children only, so a widget with the same number inside a child window is not mistaken
    // for one of this dialog's. The list is searched anew at each call.
    return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

void CQuorvelDlg::setVisible(bool visible)
{
    // show() and exec() both come through here, so the set-up runs before the window first
    // appears, however it is opened. Hiding a window that was never shown sets nothing up.
    if (visible && !m_bInitDone)
        OnInitDialog();
    QDialog::setVisible(visible);
    // The window keeps the first focus, so no button starts marked (or
    // pressed by Space); Tab goes to the buttons.
    if (visible)
        setFocus(Qt::OtherFocusReason);
}

// ============================================================ OnInitDialog

void CQuorvelDlg::SetupCustomerFolders()
{
    const bool selected = m_customer.selected;
    // The guest is passed with empty number and name; m_customer.member is read just when a
    // customer is selected.
    const CustomerFolders f = MakeCustomerFolders(theApp().m_strImageRoot, theApp().m_strVideoRoot, selected,
                                                  selected ? m_customer.member.Number : QString(),
                                                  selected ? m_customer.member.Name : QString());
    m_feed->SetImageFolder(f.image);
    m_feed->SetVideoFolder(f.video);
    EnsureFolder(f.image);
    EnsureFolder(f.video);
    // For the guest no earlier picture is looked up, and the feed's last image path is left as it
    // was.
    if (selected)
        m_feed->SetLastImagePath(FindLastBitmap(f.image));
}

void CQuorvelDlg::ShowCustomerInTitle()
{
    // Who is examined, in the title band right of the title: the number and
    // name, or the guest text, so no picture is taken under the wrong name.
    const QString text = m_customer.selected ? MemberInfo::Field(m_customer.member.Number) + QStringLiteral("  ")
            + MemberInfo::Field(m_customer.member.Name)
                                             : Tr("IDS_MEMBER_CUSTOMER");
    // Looked up by name, so a second call moves and refills the existing label instead of adding
    // another.
    auto* label = findChild<QLabel*>(QStringLiteral("CustomerTitle"), Qt::FindDirectChildrenOnly);
    if (!label) {
        label = new QLabel(this);
        label->setObjectName(QStringLiteral("CustomerTitle"));
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, Qt::white);
        label->setPalette(pal);
        label->setAutoFillBackground(false);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setFont(theApp().m_fontText);
    }
    const QRect title = m_pTitle->geometry();
    const QRect band = m_pTitleBand->geometry();
    const int left = title.right() + 20;
    // The name asks for its full width plus 4 pixels of slack. PlaceFingerStrip may grant less, so
    // the label takes what lies between left and the returned edge.
    const int right =
        PlaceFingerStrip(left, band.right() - 12, QFontMetrics(label->font()).horizontalAdvance(text) + 4, title);
    label->setGeometry(left, title.y(), std::max(0, right - left), title.height());
    // A name wider than the label ends in an ellipsis; the tool tip keeps the full text.
    label->setText(QFontMetrics(label->font()).elidedText(text, Qt::ElideRight, label->width()));
    label->setToolTip(text);
    label->show();
    label->raise();
}

bool CQuorvelDlg::OnInitDialog()
{
    if (m_bInitDone)
        return true;
    // Set before the work, so a nested call returns at once instead of building the menus and the
    // strip twice.
    m_bInitDone = true;

    // 2. The About item lives in the title band's context menu.
    // 3. Icon.
    const QImage icon = res::LoadImage(128, "ICON");
    if (!icon.isNull())
        setWindowIcon(QIcon(QPixmap::fromImage(icon)));
    setWindowTitle(Tr("IDS_APP_NAME"));

    // 4. Customer folders, and the customer's examination of the day.
    SetupCustomerFolders();
    StartExamination();
    // Comes before ShowCustomerInTitle, which places the strip and fits the name beside it.
    CreateFingerStrip();

    // 5.
    m_pTitle->setFont(theApp().m_fontTitle);
    SetVisibleId(this, 1023, false);
    SetVisibleId(this, 1096, false);

    // 6.
    const int screenWidth = Metrics().cxScreen;
    m_pFrameTimeDlg = new CFrameTimeDlg(this);
    m_pFrameTimeDlg->setObjectName(QStringLiteral("278"));
    // Visible just until step 11, where ShowCaptureControls(0) hides it again. It is made ahead of
    // step 7 so that ArrangeControls can place it.
    m_pFrameTimeDlg->show();

    // 7.
    ArrangeControls();
    SetVisibleId(this, 1022, false);

    // 8.
    m_btnMinimize->setIcon(QIcon(QPixmap::fromImage(res::LoadImage(229, "BITMAP"))));
    m_btnClose->setIcon(QIcon(QPixmap::fromImage(res::LoadImage(228, "BITMAP"))));
    if (m_btnMagnification->LoadNormalImage(215, "PNG")) {
        const QImage png = res::LoadImage(215, "PNG");
        if (!png.isNull())
            m_btnMagnification->resize(png.deviceIndependentSize().toSize());
    }

    // 9.
    auto* title = m_pTitle;
    title->setText(Tr("IDS_APP_NAME"));
    // Must precede ShowCustomerInTitle, which measures from this rectangle. On a screen 1920 wide
    // x is 860, the right edge is 860 + 240 - 1 = 1099, and the name starts 20 further on, at
    // 1119.
    title->setGeometry((screenWidth - 200) / 2, 2, 240, 36);
    ShowCustomerInTitle();
    SetupPacs();

    // 10.
    SetupButtons();

    // 11.
    ShowCaptureControls(0);

    // 12.
    StartProbe();

    // 13.
    SetVisibleId(this, 1016, false);
    SetVisibleId(this, 1008, false);
    SetVisibleId(this, 1027, false);

    // 14.
    CreateMenus();
    SetupMeasureTools();

    // 15.
    m_timerFirstScan.start();

    // 16. Last; the device watch reports through the feed.
    StartDeviceWatch(m_feed.get());
    return true;
}

void CQuorvelDlg::SetupButtons()
{
    for (const ButtonLook& b : kButtonLooks) {
        auto* btn = qobject_cast<CGdipButton*>(Control(b.id));
        btn->LoadNormalImage(b.normal, "PNG");
        // Resource number 0 means no second picture, so nothing is loaded.
        if (b.alternate)
            btn->LoadAlternateImage(b.alternate, "PNG");
        btn->SetCaption(Tr(b.caption), b.offset, b.fontW, b.fontH,
                        *b.altCaption ? Tr(b.altCaption) : QString(), b.align);
        if (b.toggle)
            btn->SetToggle(true);
        // The button is given a question, not an answer: the lambda reads the session at the
        // moment it is called and so follows later camera changes.
        btn->SetCameraInUse([this] { return m_session.ActiveSource() != CameraSession::Source::None; });
    }
    m_btnResolution->LoadNormalImage(276, "PNG");
    // This caption is a picture size and the same in any language, so it doesn't go through Tr.
    m_btnResolution->SetCaption(QStringLiteral(" 1280*720 "), 0.0f, 6, 18, QString(), 0);
    BindCommandKeys();
}

// Gives the command buttons their tool tips and keys. The captions come from kButtonLooks, so a
// key whose button is missing there, or missing in the window, is skipped without notice.
void CQuorvelDlg::BindCommandKeys()
{
    for (const cmdkeys::CommandKey& k : cmdkeys::kCommandKeys) {
        auto* btn = qobject_cast<CGdipButton*>(Control(k.buttonId));
        const ButtonLook* look = std::find_if(std::begin(kButtonLooks), std::end(kButtonLooks),
                                              [&](const ButtonLook& b) { return b.id == k.buttonId; });
        if (!btn || look == std::end(kButtonLooks))
            continue;
        btn->setToolTip(cmdkeys::ToolTip(Tr(look->caption), *look->altCaption ? Tr(look->altCaption) : QString(), k));
        // Full screen hides its own button: its keys leave full screen.
        std::function<void()> otherwise;
        if (k.buttonId == 1001)
            otherwise = [this] {
                if (m_bFullScreen)
                    LeaveFullScreen();
            };
        // Full screen is read when the lambda is called, not when the key is bound. For buttons
        // other than 1001, otherwise stays an empty function.
        cmdkeys::Bind(this, btn, k, [this] { return m_bFullScreen != 0; }, otherwise);
    }
}

// Both menus report to OnMenuCommand, which receives just the item's id, so ids must be distinct
// across the two: 3584 and 3585 for the ruler, 3586 and 3587 for the resolution.
void CQuorvelDlg::CreateMenus()
{
    m_pRulerMenu = new CMenuEx(this);
    m_pRulerMenu->setObjectName(QStringLiteral("rulerMenu"));
    m_pRulerMenu->CreatePopup(0, this, 0, 2, 4, 0x000000, 0xD2D2D2, 0xFFFFFF, 0x000000, 0xFDF6E5, 0);
    m_pRulerMenu->AddItem(QStringLiteral(" 50  X "), 3584, 1, 0, -1);
    m_pRulerMenu->AddItem(QStringLiteral(" 200 X "), 3585, 1, 1, -1);
    m_feed->m_nScaleIndex = 0;
    m_pResolutionMenu = new CMenuEx(this);
    m_pResolutionMenu->setObjectName(QStringLiteral("resolutionMenu"));
    m_pResolutionMenu->CreatePopup(1, this, 0, 2, 4, 0x000000, 0xD2D2D2, 0xFFFFFF, 0x000000, 0xFDF6E5, 0);
    m_pResolutionMenu->AddItem(QStringLiteral(" 640 * 480 "), 3586, 1, 0, -1);
    m_pResolutionMenu->AddItem(QStringLiteral(" 1280 * 720 "), 3587, 1, 1, -1);
    connect(m_pRulerMenu, &CMenuEx::menuCommand, this, &CQuorvelDlg::OnMenuCommand);
    connect(m_pResolutionMenu, &CMenuEx::menuCommand, this, &CQuorvelDlg::OnMenuCommand);
}

// ============================================================ layout

void CQuorvelDlg::SetScreenMetrics(const ScreenMetrics& m)
{
    // Stores the values without a new layout; they take effect the next time Metrics() is asked,
    // as in ArrangeControls.
    m_metrics = m;
    m_bHaveMetrics = true;
}

ScreenMetrics CQuorvelDlg::Metrics() const
{
    if (m_bHaveMetrics)
        return m_metrics;
    // Read afresh at each call, so a changed screen is picked up by the next layout.
    return ReadScreenMetrics(QGuiApplication::primaryScreen());
}

// Computes the whole layout from the screen, the frame size and three widget sizes, then applies
// it. It can run again at any time, for example with a new frame size, but it also hides the
// handbook link and the status line.
void CQuorvelDlg::ArrangeControls()
{
    const ScreenMetrics m = Metrics();
    QWidget* anim = m_picAnimation;
    // 8. The animation restarts before it is placed by its current size;
    // its drawing thread runs only while Searching shows it.
    if (m_picAnimation->LoadFromResource(131, "gif")) {
        if (m_session.Shown().animation)
            m_picAnimation->Play();
        else
            m_picAnimation->UnloadPicture();   // loaded for its size only
    }
    const MainLayout L = ComputeMainLayout(m, m_feed->m_nFrameWidth, m_feed->m_nFrameHeight, m_pNoCamera->size(),
                                           anim->size(), m_btnMagnification->size());
    m_layout = L;

    move(L.window.topLeft());
    resize(L.window.size());
    // On a repeated call the previous fixed size still limits resize(), so a changed window size
    // takes hold here.
    setFixedSize(L.window.size());
    m_pVideo->setGeometry(L.video);
    PlaceStreamNotice();
    if (m_pFrameTimeDlg) {
        m_pFrameTimeDlg->setGeometry(L.frameTime);
        m_pFrameTimeDlg->FitText();
    }
    m_btnResolution->setGeometry(L.resolution);
    m_pNoCamera->setGeometry(L.noDevice);
    m_pLogo->setGeometry(L.logo);
    m_pLogo->show();
    anim->setGeometry(L.animation);
    m_pTitleBand->setGeometry(L.titleBand);
    // Redrawn for the new size and pixel ratio, so the label's own scaling has nothing left to
    // stretch.
    if (auto* band = m_pTitleBand)
        band->setPixmap(TitleBandPicture(L.titleBand.size(), devicePixelRatioF()));
    m_btnMinimize->setGeometry(L.minimize);
    m_btnClose->setGeometry(L.close);

    auto* text = m_pNoCameraText;
    text->setFont(theApp().m_fontText);
    text->setGeometry(L.noDeviceText);
    text->setText(Tr("IDS_DEVICE_OPEN_FAIL"));
    m_btnRetry->setGeometry(L.retry);

    // The ids in one kRowButtons entry share a single rectangle, lying on top of one another; an
    // id of 0 is an empty place.
    for (int k = 0; k < 7; ++k)
        for (int id : kRowButtons[k])
            if (id)
                Control(id)->setGeometry(L.row[k]);
    m_btnBack->setGeometry(L.back);
    m_btnCompareImage->setGeometry(L.compareImage);
    m_btnCompareVideo->setGeometry(L.compareVideo);
    QWidget* link = m_pHandbook;
    link->setGeometry(L.handbook);
    link->setFont(theApp().m_fontLink);
    link->hide();
    m_btnMagnification->setGeometry(L.magnification);
    QWidget* status = m_pStatusLine;
    // A notice still on show is cut short by a new layout.
    status->hide();
    status->setGeometry(L.status);
    status->setFont(theApp().m_fontText);

    // Stacking: the pane at the bottom of the video area, the pictures and
    // the strip over it.
    m_pVideo->lower();
    // Lowered after the pane, which puts the band beneath it: the last widget lowered lies at the
    // very bottom.
    m_pTitleBand->lower();
    // The last widget raised lies on top, so this order counts: 1022 comes over the no-camera
    // picture 1023, 1027 over both, then the strip, then the menus.
    for (int id : {1013, 1023, 1096, 1022, 1027})
        Control(id)->raise();

    if (m_pFrameTimeDlg)
        m_pFrameTimeDlg->raise();
    // Null during the first layout, since OnInitDialog creates the menus later.
    if (m_pRulerMenu)
        m_pRulerMenu->raise();
    if (m_pResolutionMenu)
        m_pResolutionMenu->raise();
    update();
}

// ============================================================ capture controls

void CQuorvelDlg::ShowCaptureControls(int show)
{
    if (m_feed->InCompareMode()) {
        // While comparing, a request to show the controls changes nothing; only a request to hide
        // them goes on and ends the mode.
        if (show)
            return;
        // Compare mode ends, and the screen becomes the one of any lost
        // camera: Back stays (the only way to the start page), the capture
        // buttons and the strip go.
        DestroyCompareWindow();
        for (int id : {1008, 1016})
            SetVisibleId(this, id, false);
        m_feed->m_bShowRuler = 0;
        SetVisibleId(this, 1027, false);
        PlaceFrameTimeOver(m_pVideo);
    }
    // Losing the camera in full screen comes back to the normal layout.
    if (!show && m_bFullScreen)
        LeaveFullScreen();
    // Visibility is set after compare mode and full screen have been left, so the settings below
    // have the last word.
    const bool on = show != 0;
    SetVisibleId(this, 1011, on);
    // Back (1012) is not in this list, so it stays within reach with the capture controls hidden.
    for (int id : {1005, 1006, 1001, 1002, 1026, 1003, 1015, 1014, 1004, 1017}) {
        QWidget* w = Control(id);
        w->setVisible(on);
        w->update();
    }
    // With any other language this method leaves the handbook link as it is.
    if (theApp().m_nLanguage == 0)
        SetVisibleId(this, 1110, false);
    // The strip is not laid over the Wi-Fi picture's own stamp.
    if (m_pFrameTimeDlg)
        m_pFrameTimeDlg->setVisible(on && m_session.Shown().frameTimeStrip);
    // The look says whether the picture runs.
    m_btnPlay->m_nState = on && m_feed->m_bLive ? 1 : 0;
    update();
}

// ============================================================ painting

void CQuorvelDlg::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect client = rect();
    const qreal dpr = devicePixelRatioF();
    if (!m_background.Draw(p, QPoint(0, 0), client.size(), dpr))
        p.fillRect(client, QColor(0x22, 0x12, 0x3B));
    if (!m_feed->InCompareMode() && !m_bFullScreen) {
        const QRect v = m_pVideo->geometry();
        // The frame reaches 8 pixels beyond the video at the left, top and right but 6 at the
        // bottom. A video of 640 by 480 at (100, 60) gives a frame of 656 by 494 at (92, 52).
        const QRect r(v.left() - 8, v.top() - 8, v.width() + 16, v.height() + 14);
        m_videoFrame.Draw(p, r.topLeft(), r.size(), dpr);
    }
    // The window's painter is closed before the feed is asked to show its picture, so the two
    // don't draw at the same time.
    p.end();
    // With a stopped picture no new frame will refill the pane, so a repaint asks the feed for the
    // stored one. The frozenFrameStored signal relies on this: its handler just calls update().
    // While the compare window is up, the step is left out.
    if (!m_feed->m_bLive && (!m_feed->InCompareMode() || !m_pCompareDlg))
        m_feed->ShowFrozenFrame();
}
