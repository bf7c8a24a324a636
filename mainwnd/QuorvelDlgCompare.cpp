// Compare mode (the compare window over the video area, Pen, Erase, Back)
// and full screen.
#include "mainwnd/QuorvelDlg.h"

#include "app/QuorvelApp.h"
#include "view/FramePane.h"
#include "capture/UsbCamera.h"
#include "compare/CompareDlg.h"
#include "mainwnd/FrameTimeDlg.h"
#include "mainwnd/FullScreenLayout.h"
#include "widgets/GdipButton.h"
#include "widgets/PictureEx.h"

#include <QMouseEvent>

namespace {
void SetVisibleIds(const CQuorvelDlg* dlg, std::initializer_list<int> ids, bool visible)
{
    for (int id : ids)
        if (QWidget* w = dlg->Control(id))
            w->setVisible(visible);
}
}  // namespace

void CQuorvelDlg::WireCompareCommands()
{
    connect(m_btnCompareImage, &QAbstractButton::clicked, this, [this] { OnBnClickedCompare(0); });
    connect(m_btnCompareVideo, &QAbstractButton::clicked, this, [this] { OnBnClickedCompare(1); });
    connect(m_btnPen, &QAbstractButton::clicked, this, &CQuorvelDlg::OnBnClickedPen);
    connect(m_btnErase, &QAbstractButton::clicked, this, &CQuorvelDlg::OnBnClickedErase);
    connect(m_btnFullScreen, &QAbstractButton::clicked, this, &CQuorvelDlg::EnterFullScreen);
    // Close alone would be the way out of full screen, and elsewhere it
    // closes the program: Escape and a double click on the picture leave it.
    m_ui.OnEscape([this] {
        if (m_bFullScreen)
            LeaveFullScreen();
    });
    m_pVideo->installEventFilter(this);
}

QSize CQuorvelDlg::CompareScreen() const
{
    const ScreenMetrics m = Metrics();
    return QSize(m.cxScreen, m.cyFullScreen);
}

void CQuorvelDlg::PlaceFrameTimeOver(const QWidget* pane)
{
    if (!m_pFrameTimeDlg || !pane)
        return;
    const QPoint corner = pane->mapTo(this, QPoint(0, 0));
    m_pFrameTimeDlg->setGeometry(QRect(corner, QSize(250, 30)));
    m_pFrameTimeDlg->FitText();
    m_pFrameTimeDlg->raise();
}

// ============================================================ compare mode

void CQuorvelDlg::DestroyCompareWindow()
{
    if (!m_pCompareDlg)
        return;
    if (m_pCompareDlg->HasPlayer())
        m_pCompareDlg->OnBnClickedClipStop();
    m_pCompareDlg->m_strokes.Clear();
    m_feed->DetachCompare();
    m_pCompareDlg.reset();
    if (m_btnPen)
        m_btnPen->m_nState = 0;
    m_timerGiveBack.start();   // its pictures and the clip player's buffers
}

void CQuorvelDlg::OnBnClickedCompare(int mode)
{
    if (m_bFullScreen)
        return;   // its buttons are hidden there
    if (m_feed->m_bRecording) {
        FinishRecording();
        if (mode == 0 && m_feed->UsbCamera() && m_feed->m_bLive)
            m_feed->UsbCamera()->ShowPreview(true);
    }
    // A fresh window each time: nothing of the previous one survives.
    DestroyCompareWindow();
    m_pCompareDlg = std::make_unique<CComPareDLg>(mode, this, this);
    m_pCompareDlg->OnInitDialog();
    m_feed->AttachCompare(m_pCompareDlg.get());
    // The picture runs in the left pane; a paused one stays paused there.
    m_feed->RunPreviewOn(m_pCompareDlg->LivePane());

    update();
    SetVisibleIds(this, {1011}, false);
    m_pCompareDlg->show();
    m_pCompareDlg->raise();
    SetVisibleIds(this, {1006, 1005}, false);
    SetVisibleIds(this, {1012}, true);
    m_picAnimation->hide();
    SetVisibleIds(this, {1001, 1002}, false);
    SetVisibleIds(this, {1016, 1008}, true);
    SetVisibleIds(this, {1027, 1023, 1096, 1026}, false);
    if (m_session.Shown().noCamera)
        SetVisibleIds(this, {1022}, false);   // it would lie over the compare window
    PlaceFrameTimeOver(m_pCompareDlg->LivePane());
}

void CQuorvelDlg::LeaveCompareMode()
{
    if (m_session.Shown().noCamera) {
        // Back to the stored picture under review, or to the no-camera screen.
        DestroyCompareWindow();
        SetVisibleIds(this, {1008, 1016}, false);
        ApplyReviewScreen();
        return;
    }
    DestroyCompareWindow();
    update();
    // The picture always runs again, on the video area.
    if (!m_feed->m_bLive)
        OnBnClickedPlay();
    m_feed->RunPreviewOn(m_pVideo);
    m_btnPlay->m_nState = m_session.Shown().playLook;   // what the picture does
    m_btnPlay->update();

    SetVisibleIds(this, {1011, 1006, 1005}, true);
    SetVisibleIds(this, {1008, 1016}, false);
    SetVisibleIds(this, {1001, 1002, 1026}, true);
    SetVisibleIds(this, {1027}, m_feed->m_bShowRuler != 0);
    m_pVideo->update();
    PlaceFrameTimeOver(m_pVideo);
}

void CQuorvelDlg::OnBnClickedPen()
{
    if (!m_pCompareDlg)
        return;
    const int on = m_pCompareDlg->m_bPen ? 0 : 1;
    m_pCompareDlg->m_bPen = on;
    if (!m_feed->UsbCamera())
        return;
    if (on)
        m_feed->HidePreview();   // the frame path draws the pane now
    else
        m_feed->RunPreviewOn(m_pCompareDlg->LivePane());
}

void CQuorvelDlg::OnBnClickedErase()
{
    if (!m_pCompareDlg)
        return;
    m_pCompareDlg->m_strokes.Clear();
    m_pCompareDlg->LivePane()->update();
}

// ============================================================ full screen

bool CQuorvelDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick && watched == m_pVideo && m_bFullScreen &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        LeaveFullScreen();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void CQuorvelDlg::EnterFullScreen()
{
    if (m_feed->m_bRecording)
        FinishRecording();
    if (m_feed->InCompareMode())
        return;
    m_bFullScreen = 1;
    m_bFrameTimeBeforeFullScreen = m_pFrameTimeDlg && !m_pFrameTimeDlg->isHidden();
    SetVisibleIds(this, {1017, 1110}, false);
    if (m_pFrameTimeDlg)
        m_pFrameTimeDlg->hide();
    SetVisibleIds(this, {1012, 1010, 1005, 1006, 1001, 1002, 1026, 1003, 1015, 1014, 1004}, false);

    const QRect video = ComputeFullScreenVideo(rect());
    m_pVideo->setGeometry(video);
    if (m_pFrameTimeDlg) {
        m_pFrameTimeDlg->setGeometry(QRect(video.topLeft(), QSize(250, 30)));
        m_pFrameTimeDlg->FitText();
    }
    QWidget* magnifier = m_btnMagnification;
    magnifier->move(video.right() + 1 - magnifier->width(), video.bottom() + 1 - magnifier->height());
    m_feed->RunPreviewOn(m_pVideo);
    if (m_pFrameTimeDlg && m_bFrameTimeBeforeFullScreen && m_session.Shown().frameTimeStrip)
        m_pFrameTimeDlg->show();
    update();
}

void CQuorvelDlg::LeaveFullScreen()
{
    m_bFullScreen = 0;
    SetVisibleIds(this, {1010, 1005, 1006, 1001, 1002, 1026, 1003, 1015, 1014, 1004, 1017, 1012},
                  true);
    if (theApp().m_nLanguage == 0)
        SetVisibleIds(this, {1110}, false);
    if (m_pFrameTimeDlg && m_bFrameTimeBeforeFullScreen && m_session.Shown().frameTimeStrip)
        m_pFrameTimeDlg->show();
    ArrangeControls();
    m_feed->RunPreviewOn(m_pVideo);
}
