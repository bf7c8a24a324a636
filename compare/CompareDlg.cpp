#include "compare/CompareDlg.h"

#include "app/QuorvelApp.h"
#include "app/Resources.h"
#include "capture/MediaFile.h"
#include "compare/BmpFile.h"
#include "widgets/GdipButton.h"

#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <vlc/vlc.h>

using dialog::Tr;

namespace {

struct ModeTexts {
    const char* caption;
    const char* hint;
    const char* filter;
};

const ModeTexts kModeTexts[2] = {
    {"IDS_COMPARE_IMAGE", "IDS_DBCLICK_CHOOSE_IMAGE", "BMP file(*.bmp)"},
    {"IDS_COMPARE_VIDEO", "IDS_DBCLICK_CHOOSE_VIDEO", "AVI file(*.avi)"},
};

// The player prints nothing, shows no window of its own and plays no sound.
const char* const kVlcArgs[] = {"--intf=dummy", "--no-xlib", "--no-audio",
                                "--no-video-title-show", "--quiet"};

}  // namespace

void VlcDeleter::operator()(libvlc_instance_t* p) const { libvlc_release(p); }
void VlcDeleter::operator()(libvlc_media_t* p) const { libvlc_media_release(p); }
void VlcDeleter::operator()(libvlc_media_player_t* p) const { libvlc_media_player_release(p); }

// ============================================================ panes

CLivePane::CLivePane(CComPareDLg* owner, QWidget* parent) : FramePane(parent), m_pOwner(owner)
{
    // The window handles the pen over this pane.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CLivePane::paintEvent(QPaintEvent* event)
{
    FramePane::paintEvent(event);
    QPainter p(this);
    m_pOwner->m_strokes.Draw(p);
}

CClipPane::CClipPane(CComPareDLg* owner, QWidget* parent) : QWidget(parent), m_pOwner(owner) {}

void CClipPane::RequestRepaint()
{
    if (m_bRepaintQueued.exchange(true))
        return;
    QMetaObject::invokeMethod(this, [this] {
        m_bRepaintQueued = false;
        update();
    }, Qt::QueuedConnection);
}

void CClipPane::SetCovered(bool covered)
{
    setAttribute(Qt::WA_OpaquePaintEvent, covered);
}

void CClipPane::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const bool covered = testAttribute(Qt::WA_OpaquePaintEvent);
    const CComPareDLg& o = *m_pOwner;
    if (!o.m_strPicturePath.isEmpty() && !o.m_bitmap.isNull()) {
        // Stretched, like a plain StretchBlt: scaled once per picture and size.
        if (m_nScaledKey != o.m_nPictureKey || m_scaled.size() != size()) {
            m_scaled = QPixmap::fromImage(
                o.m_bitmap.scaled(size(), Qt::IgnoreAspectRatio, Qt::FastTransformation));
            m_nScaledKey = o.m_nPictureKey;
        }
        p.drawPixmap(0, 0, m_scaled);
        return;
    }
    if (o.m_pPlayer) {
        const QImage frame = m_pOwner->m_surface.Acquire();
        if (!frame.isNull()) {
            // The player scaled it to the pane already: a plain blit.
            p.drawImage(rect(), frame);
            ++m_nPainted;
            return;
        }
    }
    if (covered)
        p.fillRect(rect(), Qt::black);   // a clip loaded, its first picture not there yet
}

void CClipPane::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        emit doubleClicked();
    QWidget::mouseDoubleClickEvent(event);
}

// ============================================================ construction

CComPareDLg::CComPareDLg(int mode, CompareHost* host, QWidget* parent)
    : QDialog(parent), m_nMode(mode == 1 ? 1 : 0), m_pHost(host)
{
    setObjectName(QString::number(IDD));
    setWindowFlags(Qt::Widget);   // a child laid over the main window
    setMouseTracking(true);
    if (m_nMode == 1) {
        m_pVlc.reset(libvlc_new(int(std::size(kVlcArgs)), kVlcArgs));
        if (!m_pVlc)
            qWarning("compare window: the player library did not start; clips cannot play");
    }
    m_timerClip.setParent(this);
    m_timerClip.setObjectName(QStringLiteral("timer%1").arg(kTimerClipEnd));
    m_timerClip.setInterval(kClipEndPeriodMs);
    connect(&m_timerClip, &QTimer::timeout, this, &CComPareDLg::OnTimer);
    CreateControls();
    m_surface.m_onDisplay = [pane = m_pClip] { pane->RequestRepaint(); };
}

CComPareDLg::~CComPareDLg()
{
    m_timerClip.stop();
    ReleasePlayer();   // joins the player's threads before the buffers go
    m_pVlc.reset();
}

void CComPareDLg::CreateControls()
{
    // Template 132, in its order; the layout places them (OnInitDialog).
    dialog::Builder& b = m_ui;
    m_pLive = b.Add(new CLivePane(this, this), kIdLivePane);
    m_pClip = b.Add(new CClipPane(this, this), kIdClipPane);
    m_lblCaption = b.Add<QLabel>(kIdCaption);
    m_lblHint = b.Add<QLabel>(kIdHint);
    for (QLabel* l : {m_lblCaption, m_lblHint})
        dialog::TextOnPicture(l, Qt::white);
    m_btnPlay = b.Add<CGdipButton>(kIdPlay);
    m_btnPause = b.Add<CGdipButton>(kIdPause);
    m_btnStop = b.Add<CGdipButton>(kIdStop);
    connect(m_btnPlay, &QAbstractButton::clicked, this, &CComPareDLg::OnBnClickedClipPlay);
    connect(m_btnPause, &QAbstractButton::clicked, this, &CComPareDLg::OnBnClickedClipPause);
    connect(m_btnStop, &QAbstractButton::clicked, this, &CComPareDLg::OnBnClickedClipStop);
    connect(m_pClip, &CClipPane::doubleClicked, this, &CComPareDLg::OnStnDblclkClip);

    m_bmpBackground = QPixmap::fromImage(res::LoadImage(147, "BITMAP"));
    const QImage pen = res::LoadImage(159, "CURSOR");
    if (!pen.isNull())
        m_penCursor = std::make_unique<QCursor>(QPixmap::fromImage(pen), 2, 29);
}

bool CComPareDLg::OnInitDialog()
{
    if (m_bInitDone)
        return true;
    m_bInitDone = true;
    QLabel* hint = m_lblHint;
    QLabel* caption = m_lblCaption;
    hint->setFont(theApp().m_fontText);
    caption->setFont(theApp().m_fontLarge);

    const QSize screen = m_pHost ? m_pHost->CompareScreen() : QSize(1920, 1017);
    m_layout = ComputeCompareLayout(screen.width(), screen.height());
    setGeometry(m_layout.window);
    m_pLive->setGeometry(m_layout.leftPane);
    m_pClip->setGeometry(m_layout.rightPane);
    hint->setGeometry(m_layout.hint);
    caption->setGeometry(m_layout.caption);
    caption->setAlignment(Qt::AlignCenter);
    hint->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    const std::pair<CGdipButton*, int> buttons[] = {{m_btnPlay, 274}, {m_btnPause, 273}, {m_btnStop, 275}};
    const QRect places[] = {m_layout.play, m_layout.pause, m_layout.stop};
    for (int i = 0; i < 3; ++i) {
        buttons[i].first->setGeometry(places[i]);
        buttons[i].first->LoadNormalImage(buttons[i].second, "PNG");
        buttons[i].first->hide();
    }

    const ModeTexts& t = kModeTexts[m_nMode];
    caption->setText(Tr(t.caption));
    hint->setText(QStringLiteral("*") + Tr(t.hint));
    return true;
}

// ============================================================ painting

void CComPareDLg::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (!m_bmpBackground.isNull()) {
        if (m_scaledBackground.size() != size())
            m_scaledBackground = m_bmpBackground.scaled(size(), Qt::IgnoreAspectRatio,
                                                        Qt::SmoothTransformation);
        p.drawPixmap(0, 0, m_scaledBackground);
    } else {
        p.fillRect(rect(), QColor(0x22, 0x12, 0x3B));
    }
    p.end();
    // While the picture runs the pane is left to the preview or the frame path.
    // (The panes paint themselves without this window behind them, so
    // this runs only when the window itself is uncovered or updated.)
    if (m_pHost && !m_pHost->IsLive())
        RedrawPausedPane();
}

void CComPareDLg::RedrawPausedPane()
{
    if (!m_pHost)
        return;
    const cv::Mat last = m_pHost->LastFrameCopy();
    if (!last.empty())
        m_pLive->Post(last);
}

void CComPareDLg::PostLiveFrame(const cv::Mat& frame)
{
    m_pLive->Post(frame);
}

// ============================================================ choosing

QString CComPareDLg::ChooseFile(const QString& folder, const QString& filter)
{
    if (m_chooseFile)
        return m_chooseFile(folder, filter);
    return QFileDialog::getOpenFileName(this, QString(), folder, filter);
}

void CComPareDLg::OnStnDblclkClip()
{
    const ModeTexts& t = kModeTexts[m_nMode];
    QString folder;
    if (m_pHost)
        folder = m_nMode == 0 ? m_pHost->CompareImageFolder() : m_pHost->CompareVideoFolder();
    const QString path = ChooseFile(folder, QString::fromLatin1(t.filter));
    if (m_nMode == 0) {
        if (path.isEmpty())
            return;
        m_strPicturePath = path;
        m_bitmap = QImage();
        QString why;
        m_bitmap = LoadBmpFile(path, &why);
        ++m_nPictureKey;
        if (m_bitmap.isNull()) {
            qWarning().noquote() << "compare window: picture not shown:" << path << "-" << why;
            m_strPicturePath.clear();
        }
        m_pClip->SetCovered(!m_bitmap.isNull());
        update();
        m_pClip->update();
        return;
    }
    if (!path.isEmpty()) {
        m_strClipPath = path;
        m_bNewMedia = 1;
        m_btnPlay->update();
        m_btnPause->update();
    }
    if (!m_strClipPath.isEmpty()) {
        m_btnPlay->show();
        m_btnPause->show();
        m_btnStop->show();
        OnBnClickedClipPlay();
    }
}

// ============================================================ pen

bool CComPareDLg::OverLeftPane(const QPoint& windowPos) const
{
    return m_pLive->geometry().contains(windowPos);
}

void CComPareDLg::UpdateCursor(const QPoint& windowPos)
{
    if (m_bPen && OverLeftPane(windowPos) && m_penCursor)
        setCursor(*m_penCursor);
    else
        setCursor(Qt::ArrowCursor);
}

void CComPareDLg::mousePressEvent(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    if (e->button() == Qt::LeftButton && m_bPen && OverLeftPane(pos)) {
        m_strokes.StartStroke(pos - m_pLive->pos());
        m_bDrawing = 1;
    }
    QDialog::mousePressEvent(e);
}

void CComPareDLg::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    UpdateCursor(pos);
    if (m_bDrawing && OverLeftPane(pos)) {
        m_strokes.AddPoint(pos - m_pLive->pos());
        // Paused: drawn at once. Live: with the next picture, and at once
        // as well, since the pane paints the strokes itself.
        m_pLive->update();
    }
    QDialog::mouseMoveEvent(e);
}

void CComPareDLg::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        m_bDrawing = 0;
    QDialog::mouseReleaseEvent(e);
}

// ============================================================ clip playback

void CComPareDLg::ReleasePlayer()
{
    m_pPlayer.reset();   // stops a playing clip and joins its threads
    m_pMedia.reset();
}

int CComPareDLg::PlayerState() const
{
    return m_pPlayer ? int(libvlc_media_player_get_state(m_pPlayer.get())) : -1;
}

void CComPareDLg::OnBnClickedClipPlay()
{
    if (m_strClipPath.isEmpty())
        return;
    if (m_bNewMedia) {
        ReleasePlayer();
        m_pClip->SetCovered(false);
        if (!m_pVlc)
            return;
        if (!QFileInfo(m_strClipPath).isFile()) {
            qWarning().noquote() << "compare window: clip not found:" << m_strClipPath;
            return;
        }
        // The player takes local paths in UTF-8, whatever the locale.
        m_pMedia.reset(libvlc_media_new_path(m_pVlc.get(), m_strClipPath.toUtf8().constData()));
        if (!m_pMedia)
            return;
        m_pPlayer.reset(libvlc_media_player_new_from_media(m_pMedia.get()));
        if (!m_pPlayer) {
            m_pMedia.reset();
            return;
        }
        const QSize pane = m_pClip->size();
        m_surface.Configure(pane);
        const QSize s = m_surface.Size();
        libvlc_media_player_t* p = m_pPlayer.get();
        libvlc_video_set_callbacks(p, &CVideoSurface::Lock, &CVideoSurface::Unlock,
                                   &CVideoSurface::Display, &m_surface);
        // Pictures at the pane's size fill it, as the pane's aspect ratio asks.
        libvlc_video_set_format(p, "RV32", unsigned(s.width()), unsigned(s.height()),
                                unsigned(s.width() * 4));
        const QByteArray aspect = QStringLiteral("%1:%2").arg(s.width()).arg(s.height()).toLatin1();
        libvlc_video_set_aspect_ratio(p, aspect.constData());
        libvlc_media_player_set_rate(p, kPlaybackRate);
        m_bNewMedia = 0;
        m_pClip->SetCovered(true);
    }
    if (!m_pPlayer)
        return;
    libvlc_media_player_play(m_pPlayer.get());
    m_timerClip.start();
    m_nTimer = kTimerClipEnd;
}

void CComPareDLg::OnBnClickedClipPause()
{
    if (m_pPlayer)
        libvlc_media_player_pause(m_pPlayer.get());
}

void CComPareDLg::OnBnClickedClipStop()
{
    if (!m_pPlayer)
        return;
    libvlc_media_player_stop(m_pPlayer.get());
    m_bNewMedia = 1;
    ReleasePlayer();
    m_timerClip.stop();
    m_nTimer = 0;
    m_surface.Clear();
    m_pClip->SetCovered(false);
    update();
    m_pClip->update();
}

void CComPareDLg::OnTimer()
{
    // A clip the player cannot read ends in the error state: stopped like
    // an ended one instead of being polled for ever.
    const int state = PlayerState();
    if (state == libvlc_Ended || state == libvlc_Error)
        OnBnClickedClipStop();
}

// ============================================================ snapshot

QImage CComPareDLg::GrabClientArea()
{
    return grab(rect()).toImage();
}

bool CComPareDLg::SaveSnapshot(const QString& path, QString* error, QString* saved)
{
    const QScreen* s = screen();
    const QByteArray bytes = EncodeScreenBmp(GrabClientArea(), ScreenBitsPerPixel(s ? s->depth() : 32));
    if (bytes.isEmpty()) {
        if (error)
            *error = QStringLiteral("nothing to store");
        return false;
    }
    const QFileInfo where(path);
    const media::SaveResult r =
        media::SaveUnique(where.absolutePath(), where.completeBaseName(), where.suffix(), bytes);
    if (saved)
        *saved = r.path;
    if (!r.ok && error)
        *error = r.error;
    return r.ok;
}
