#include "compare/CompareDlg.h"

#include "app/QuorvelApp.h"
#include "app/Resources.h"
#include "capture/MediaFile.h"
#include "compare/BmpFile.h"
#include "compare/EarlierPictureDlg.h"
#include "examreport/ExamDocument.h"
#include "widgets/GdipButton.h"

#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegion>
#include <QScreen>

#include <opencv2/imgproc.hpp>

#include <algorithm>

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

// The look of the Play or Pause button in force: its picture in a ring of
// the accent colour.
QImage ActiveLook(const QImage& normal, QSize size)
{
    QImage img = normal.isNull() ? QImage(size, QImage::Format_ARGB32_Premultiplied)
                                 : normal.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (normal.isNull())
        img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // In the picture's own units: a 2x picture paints at twice the pixels.
    const QSizeF s = img.deviceIndependentSize();
    p.setPen(QPen(QColor(0x9A, 0x32, 0x57), std::max(2.0, s.width() / 12.0)));
    p.setBrush(Qt::NoBrush);
    const qreal m = std::max(1.0, s.width() / 24.0);
    p.drawEllipse(QRectF(QPointF(0, 0), s).adjusted(m, m, -m, -m));
    return img;
}

// A clip picture (BGR) at the size the player shows it.
QImage FittedPicture(const cv::Mat& bgr, QSize size)
{
    if (bgr.empty() || size.isEmpty())
        return {};
    cv::Mat scaled, bgra;
    cv::resize(bgr, scaled, cv::Size(size.width(), size.height()), 0, 0, cv::INTER_AREA);
    cv::cvtColor(scaled, bgra, cv::COLOR_BGR2BGRA);
    return QImage(bgra.data, bgra.cols, bgra.rows, int(bgra.step[0]), QImage::Format_RGB32).copy();
}

// The face colour of a round button picture (above its centred glyph).
QColor FaceOf(const QImage& picture)
{
    if (picture.isNull())
        return QColor(0x3B, 0x2A, 0x6A);
    return picture.pixelColor(picture.width() / 2, picture.height() / 5);
}

// The picture with its face in another colour, shading and glyph kept: the
// Play picture's accent face would look "in force" all the time.
QImage WithFace(const QImage& picture, const QColor& face)
{
    QImage img = picture.convertToFormat(QImage::Format_ARGB32);
    const QColor own = FaceOf(picture);
    const double ownLum = std::max(1.0, 0.3 * own.red() + 0.59 * own.green() + 0.11 * own.blue());
    for (int y = 0; y < img.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = row[x];
            const int lo = std::min({qRed(c), qGreen(c), qBlue(c)});
            if (lo > 200)
                continue;   // the white glyph
            const double k = (0.3 * qRed(c) + 0.59 * qGreen(c) + 0.11 * qBlue(c)) / ownLum;
            auto ch = [k](int v) { return std::clamp(int(std::lround(v * k)), 0, 255); };
            row[x] = qRgba(ch(face.red()), ch(face.green()), ch(face.blue()), qAlpha(c));
        }
    }
    return img;
}

// One picture forward: a bar and a triangle pointing right (back: mirrored),
// white on the round face of the other clip buttons.
QImage StepIcon(QSize size, bool forward, const QColor& face)
{
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = size.width(), h = size.height();
    p.setPen(Qt::NoPen);
    p.setBrush(face);
    p.drawEllipse(QRectF(0.5, 0.5, w - 1, h - 1));
    if (!forward) {
        p.translate(w, 0);
        p.scale(-1, 1);
    }
    p.setBrush(Qt::white);
    const QPointF tri[] = {{w * 0.34, h * 0.28}, {w * 0.62, h * 0.5}, {w * 0.34, h * 0.72}};
    p.drawPolygon(tri, 3);
    p.drawRect(QRectF(w * 0.64, h * 0.28, w * 0.08, h * 0.44));
    return img;
}

}  // namespace

void VlcDeleter::operator()(libvlc_instance_t* p) const { libvlc_release(p); }
void VlcDeleter::operator()(libvlc_media_t* p) const { libvlc_media_release(p); }
void VlcDeleter::operator()(libvlc_media_player_t* p) const { libvlc_media_player_release(p); }

// ============================================================ panes

CLivePane::CLivePane(CComPareDLg* owner, QWidget* parent) : FramePane(parent), m_pOwner(owner)
{
    // The window handles the pen over this pane.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    SetKeepAspect(true);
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

namespace {
// The picture centred, its aspect kept, black beside it.
void PaintCentred(QPainter& p, const QRect& pane, const QImage& picture)
{
    const QRect to = FramePane::FitRect(picture.size(), pane.size());
    for (const QRect& r : QRegion(pane).subtracted(to))
        p.fillRect(r, Qt::black);
    if (picture.size() == to.size())
        p.drawImage(to.topLeft(), picture);
    else
        p.drawImage(to, picture);
}
}  // namespace

void CClipPane::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const bool covered = testAttribute(Qt::WA_OpaquePaintEvent);
    const CComPareDLg& o = *m_pOwner;
    if (!o.m_strPicturePath.isEmpty() && !o.m_bitmap.isNull()) {
        // Scaled once per picture and size, to the largest size of its shape.
        const QImage& shown = o.ShownPicture();
        const QRect to = FramePane::FitRect(shown.size(), size());
        if (m_nScaledKey != o.m_nPictureKey || m_scaled.size() != to.size()) {
            m_scaled = QPixmap::fromImage(shown.scaled(to.size(), Qt::IgnoreAspectRatio,
                                                       Qt::SmoothTransformation));
            m_nScaledKey = o.m_nPictureKey;
        }
        for (const QRect& r : QRegion(rect()).subtracted(to))
            p.fillRect(r, Qt::black);
        p.drawPixmap(to.topLeft(), m_scaled);
        return;
    }
    if (o.m_pPlayer && !o.m_stepped.isNull()) {
        PaintCentred(p, rect(), o.m_stepped);
        return;
    }
    if (o.m_pPlayer) {
        const QImage frame = m_pOwner->m_surface.Acquire();
        if (!frame.isNull()) {
            // The player scaled it to fit the pane already: a plain blit.
            PaintCentred(p, rect(), frame);
            ++m_nPainted;
            return;
        }
    }
    if (!o.m_held.isNull()) {
        PaintCentred(p, rect(), o.m_held);   // the end of the clip, or the next one starting
        return;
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
    // One picture back and forward, and the playback rate, beside the clip buttons.
    m_btnStepBack = b.Add<CGdipButton>(0);
    m_btnStepBack->setObjectName(QStringLiteral("stepBack"));
    m_btnStepForward = b.Add<CGdipButton>(0);
    m_btnStepForward->setObjectName(QStringLiteral("stepForward"));
    m_labelRate = b.Add<QLabel>(0);
    m_labelRate->setObjectName(QStringLiteral("clipRate"));
    dialog::TextOnPicture(m_labelRate, Qt::white);
    connect(m_btnStepBack, &QAbstractButton::clicked, this, [this] { StepClip(-1); });
    connect(m_btnStepForward, &QAbstractButton::clicked, this, [this] { StepClip(+1); });
    connect(m_btnPlay, &QAbstractButton::clicked, this, &CComPareDLg::OnBnClickedClipPlay);
    connect(m_btnPause, &QAbstractButton::clicked, this, &CComPareDLg::OnBnClickedClipPause);
    connect(m_btnStop, &QAbstractButton::clicked, this, &CComPareDLg::OnBnClickedClipStop);
    connect(m_pClip, &CClipPane::doubleClicked, this, &CComPareDLg::OnStnDblclkClip);
    // Picture mode: the chosen picture aligned onto the current one, or as taken.
    m_btnAligned = b.Add<QPushButton>(0, {}, {"IDS_COMPARE_ALIGNED"});
    m_btnAligned->setObjectName(QStringLiteral("aligned"));
    m_btnAsTaken = b.Add<QPushButton>(0, {}, {"IDS_COMPARE_AS_TAKEN"});
    m_btnAsTaken->setObjectName(QStringLiteral("asTaken"));
    for (QPushButton* sw : {m_btnAligned, m_btnAsTaken}) {
        sw->setCheckable(true);
        sw->setAutoExclusive(false);
        sw->setStyleSheet(QStringLiteral("QPushButton { color: white; background: #3B2A6A; border: 1px solid #7A6AAA;"
                                         " padding: 1px 10px; } QPushButton:checked { background: #9A3257; }"));
        sw->hide();
    }
    connect(m_btnAligned, &QPushButton::clicked, this, [this] { SetAligned(true); });
    connect(m_btnAsTaken, &QPushButton::clicked, this, [this] { SetAligned(false); });
    m_lblAlign = b.Add<QLabel>(0);
    m_lblAlign->setObjectName(QStringLiteral("alignNotice"));
    dialog::TextOnPicture(m_lblAlign, Qt::white);
    m_lblAlign->hide();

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
    // Play and Pause show which of them is in force by a ring in the accent
    // colour; otherwise both wear the plain face of the other buttons.
    const QColor face = FaceOf(res::LoadImage(273, "PNG"));
    const QImage play = WithFace(res::LoadImage(274, "PNG"), face);
    if (!play.isNull())
        m_btnPlay->LoadNormalImage(play);
    m_btnPlay->LoadAlternateImage(ActiveLook(play, places[0].size()));
    m_btnPause->LoadAlternateImage(ActiveLook(res::LoadImage(273, "PNG"), places[1].size()));
    const QRect stop = m_layout.stop;
    m_btnStepBack->setGeometry(stop.translated(30, 0));
    m_btnStepForward->setGeometry(stop.translated(60, 0));
    m_btnStepBack->LoadNormalImage(StepIcon(stop.size(), false, face));
    m_btnStepForward->LoadNormalImage(StepIcon(stop.size(), true, face));
    m_labelRate->setFont(theApp().m_fontText);
    m_labelRate->setGeometry(stop.left() + 96, stop.top(), 64, stop.height());
    m_labelRate->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_labelRate->setText(QString::number(double(kPlaybackRate), 'f', 2) + QLatin1Char('x'));
    for (QWidget* w : std::initializer_list<QWidget*>{m_btnStepBack, m_btnStepForward, m_labelRate})
        w->hide();
    SetClipState(ClipState::None);

    // The switch where picture mode has no clip buttons, under the right pane.
    int x = m_layout.play.left();
    for (QPushButton* sw : {m_btnAligned, m_btnAsTaken}) {
        sw->setFont(theApp().m_fontText);
        sw->setText(Tr(sw == m_btnAligned ? "IDS_COMPARE_ALIGNED" : "IDS_COMPARE_AS_TAKEN"));
        const int w = sw->fontMetrics().horizontalAdvance(sw->text()) + 24;
        sw->setGeometry(x, m_layout.play.top(), w, m_layout.play.height());
        x += w;
    }
    m_lblAlign->setFont(theApp().m_fontText);
    m_lblAlign->setGeometry(x + 12, m_layout.play.top(), m_layout.rightPane.right() - x - 12, m_layout.play.height());
    m_lblAlign->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    const ModeTexts& t = kModeTexts[m_nMode];
    caption->setText(Tr(t.caption));
    hint->setText(QStringLiteral("*") + Tr(t.hint));
    return true;
}

// ============================================================ painting

void CComPareDLg::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (!m_background.Draw(p, QPoint(0, 0), size(), devicePixelRatioF()))
        p.fillRect(rect(), QColor(0x22, 0x12, 0x3B));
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
    if (m_nMode == 0) {
        QString path;
        bool cancelled = false;
        if (OfferEarlier(&path, &cancelled) && cancelled)
            return;
        if (path.isEmpty())
            path = ChooseFile(folder, QString::fromLatin1(t.filter));
        if (!path.isEmpty())
            ShowPicture(path);
        return;
    }
    const QString path = ChooseFile(folder, QString::fromLatin1(t.filter));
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

bool CComPareDLg::OfferEarlier(QString* path, bool* cancelled)
{
    *cancelled = false;
    if (!m_pHost)
        return false;
    const CompareHost::ExaminationUnderWay now = m_pHost->CompareExamination();
    if (now.id == 0 || now.registerPath.isEmpty())
        return false;
    exam::ExaminationStore store;
    exam::EarlierPictures earlier;
    if (!store.Open(now.registerPath, true) ||
        !exam::EarlierPicturesOf(store, now.customer, now.id, now.finger, &earlier)) {
        qWarning().noquote() << "compare window: earlier pictures not read:" << store.Error();
        return false;
    }
    store.Close();
    if (earlier.pictures.empty())
        return false;
    CEarlierPictureDlg dlg(earlier, now.finger, m_pHost->CompareImageFolder(), this);
    const int r = dlg.exec();
    if (r == CEarlierPictureDlg::kChosen)
        *path = dlg.ChosenPath();
    *cancelled = r != CEarlierPictureDlg::kChosen && r != CEarlierPictureDlg::kOther;
    return true;
}

void CComPareDLg::ShowPicture(const QString& path)
{
    m_strPicturePath = path;
    m_bitmap = QImage();
    m_aligned = QImage();
    QString why;
    m_bitmap = LoadBmpFile(path, &why);
    ++m_nPictureKey;
    if (m_bitmap.isNull()) {
        qWarning().noquote() << "compare window: picture not shown:" << path << "-" << why;
        m_strPicturePath.clear();
    }
    m_pClip->SetCovered(!m_bitmap.isNull());
    ShowAlignSwitch();
    StartAlignment();
    update();
    m_pClip->update();
}

void CComPareDLg::SetAligned(bool on)
{
    m_bAlign = on;
    if (on)
        StartAlignment();   // onto the current picture as it is now
    else
        m_lblAlign->clear();
    ShowAlignSwitch();
    ++m_nPictureKey;
    m_pClip->update();
}

void CComPareDLg::ShowAlignSwitch()
{
    const bool shown = m_nMode == 0 && !m_bitmap.isNull();
    m_btnAligned->setChecked(m_bAlign);
    m_btnAsTaken->setChecked(!m_bAlign);
    for (QWidget* w : std::initializer_list<QWidget*>{m_btnAligned, m_btnAsTaken, m_lblAlign})
        w->setVisible(shown);
}

// Off the UI thread: the live picture goes on while the pictures are
// registered. An answer that comes after another picture or another
// switch is dropped.
void CComPareDLg::StartAlignment()
{
    const quint64 job = ++m_nAlignAsked;
    m_aligned = QImage();
    if (!m_bAlign || m_bitmap.isNull()) {
        m_nAlignDone = job;
        return;
    }
    const cv::Mat current = m_pHost ? m_pHost->LastFrameCopy() : cv::Mat();
    if (current.empty()) {
        m_nAlignDone = job;
        m_lblAlign->setText(Tr("IDS_COMPARE_NOT_ALIGNED"));
        return;
    }
    m_lblAlign->clear();
    const QImage now = QImage(current.data, current.cols, current.rows, int(current.step[0]), QImage::Format_BGR888).copy();
    m_alignPool.start([this, job, earlier = m_bitmap, now] {
        const QImage aligned = exam::AlignedEarlier(earlier, now);
        QMetaObject::invokeMethod(this, [this, job, aligned] {
            if (job != m_nAlignAsked)
                return;
            m_nAlignDone = job;
            m_aligned = aligned;
            m_lblAlign->setText(aligned.isNull() ? Tr("IDS_COMPARE_NOT_ALIGNED") : QString());
            ++m_nPictureKey;
            m_pClip->update();
        }, Qt::QueuedConnection);
    });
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
        // The pictures fit the pane with the clip's own shape: the player
        // scales each to the size Setup answers.
        m_frames.Open(m_strClipPath);
        m_surface.Configure(m_pClip->size());
        m_surface.SetSourceSize(m_frames.Size());
        libvlc_media_player_t* p = m_pPlayer.get();
        libvlc_video_set_callbacks(p, &CVideoSurface::Lock, &CVideoSurface::Unlock,
                                   &CVideoSurface::Display, &m_surface);
        libvlc_video_set_format_callbacks(p, &CVideoSurface::Setup, &CVideoSurface::Cleanup);
        libvlc_media_player_set_rate(p, kPlaybackRate);
        m_bNewMedia = 0;
        m_pClip->SetCovered(true);
    }
    if (!m_pPlayer)
        return;
    if (m_clipState == ClipState::Paused)
        ResumeAtStep();
    libvlc_media_player_play(m_pPlayer.get());
    m_timerClip.start();
    m_nTimer = kTimerClipEnd;
    SetClipState(ClipState::Playing);
}

void CComPareDLg::OnBnClickedClipPause()
{
    if (!m_pPlayer)
        return;
    // A press while playing pauses, one while paused goes on.
    if (m_clipState == ClipState::Paused) {
        ResumeAtStep();
        libvlc_media_player_set_pause(m_pPlayer.get(), 0);
        SetClipState(ClipState::Playing);
    } else {
        libvlc_media_player_set_pause(m_pPlayer.get(), 1);
        SetClipState(ClipState::Paused);
    }
}

void CComPareDLg::SetClipState(ClipState state)
{
    m_clipState = state;
    if (state != ClipState::Paused) {
        m_nStepIndex = -1;
        m_stepped = QImage();
    }
    if (!m_btnPlay)
        return;
    m_btnPlay->SetState(state == ClipState::Playing ? 1 : 0);
    m_btnPause->SetState(state == ClipState::Paused ? 1 : 0);
    // Stepping only while paused; greyed otherwise.
    const bool paused = state == ClipState::Paused && m_frames.IsOpen();
    for (CGdipButton* b : {m_btnStepBack, m_btnStepForward}) {
        b->setEnabled(paused);
        b->SetState(paused ? 0 : 2);
    }
    const bool shown = !m_btnStop->isHidden();
    for (QWidget* w : std::initializer_list<QWidget*>{m_btnStepBack, m_btnStepForward, m_labelRate})
        w->setVisible(shown);
}

// The picture the paused player shows: the one of the clip's pictures near
// the player's time that looks most like it.
int CComPareDLg::CurrentPicture()
{
    const QImage shown = m_surface.Acquire();
    const double fps = m_frames.Fps() > 0 ? m_frames.Fps() : 25.0;
    const int guess = int(libvlc_media_player_get_time(m_pPlayer.get()) * fps / 1000.0);
    if (shown.isNull())
        return std::clamp(guess, 0, m_frames.Count() - 1);
    int best = -1;
    double bestDiff = 0;
    // The player decodes a few pictures ahead of the one it shows.
    for (int n = std::max(0, guess - 8); n <= std::min(m_frames.Count() - 1, guess + 3); ++n) {
        const QImage candidate = FittedPicture(m_frames.Frame(n), shown.size());
        if (candidate.isNull())
            continue;
        double diff = 0;
        for (int y = 2; y < shown.height(); y += 7) {
            const QRgb* a = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
            const QRgb* b = reinterpret_cast<const QRgb*>(candidate.constScanLine(y));
            for (int x = 2; x < shown.width(); x += 7)
                diff += std::abs(qRed(a[x]) - qRed(b[x])) + std::abs(qGreen(a[x]) - qGreen(b[x])) +
                        std::abs(qBlue(a[x]) - qBlue(b[x]));
        }
        if (best < 0 || diff < bestDiff) {
            best = n;
            bestDiff = diff;
        }
    }
    return best >= 0 ? best : std::clamp(guess, 0, m_frames.Count() - 1);
}

bool CComPareDLg::StepClip(int delta)
{
    if (!m_pPlayer || m_clipState != ClipState::Paused || !m_frames.IsOpen())
        return false;
    const int from = m_nStepIndex >= 0 ? m_nStepIndex : CurrentPicture();
    const int to = from + delta;
    if (to < 0 || to >= m_frames.Count())
        return false;
    const QImage picture = FittedPicture(m_frames.Frame(to), m_surface.Size());
    if (picture.isNull())
        return false;
    m_nStepIndex = to;
    m_stepped = picture;
    m_pClip->update();
    return true;
}

// Going on after steps: from the picture stepped to.
void CComPareDLg::ResumeAtStep()
{
    if (m_nStepIndex >= 0 && m_frames.Fps() > 0)
        libvlc_media_player_set_time(m_pPlayer.get(), libvlc_time_t(m_nStepIndex * 1000.0 / m_frames.Fps()));
    m_nStepIndex = -1;
    m_stepped = QImage();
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
    m_held = QImage();
    m_pClip->SetCovered(false);
    SetClipState(ClipState::None);
    update();
    m_pClip->update();
}

void CComPareDLg::OnTimer()
{
    // A clip the player cannot read ends in the error state: stopped like
    // an ended one instead of being polled for ever.
    const int state = PlayerState();
    if (state == libvlc_Error) {
        OnBnClickedClipStop();
    } else if (state == libvlc_Ended) {
        // The clip's last picture stays in the pane until the next clip's
        // first (the player may end without showing it).
        QImage last = m_frames.IsOpen() ? FittedPicture(m_frames.Frame(m_frames.Count() - 1), m_surface.Size())
                                        : QImage();
        if (last.isNull())
            last = m_surface.Acquire().copy();
        OnBnClickedClipStop();
        m_held = last;
        if (!m_held.isNull())
            m_pClip->SetCovered(true);
        SetClipState(ClipState::Ended);
        m_pClip->update();
    }
}

// ============================================================ snapshot

QImage CComPareDLg::GrabClientArea()
{
    return grab(rect()).toImage();
}

QByteArray CComPareDLg::SnapshotBytes()
{
    const QScreen* s = screen();
    return EncodeScreenBmp(GrabClientArea(), ScreenBitsPerPixel(s ? s->depth() : 32));
}

bool CComPareDLg::SaveSnapshot(const QString& path, QString* error, QString* saved)
{
    const QByteArray bytes = SnapshotBytes();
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
