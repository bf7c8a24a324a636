// The status line, the shutter sound, the Snap, Video and ruler commands and
// the scale and resolution menus (the feed stores the pictures and clips).
#include "mainwnd/QuorvelDlg.h"
#include "mainwnd/ShutterSound.h"

#include "app/Resources.h"
#include "mainwnd/FrameTimeDlg.h"
#include "widgets/GdipButton.h"
#include "widgets/MenuEx.h"

#include <QLabel>
#include <QUrl>

#include <algorithm>

namespace {
// A failure stays long enough to be read.
constexpr int kFailureNoticeMs = 5000;
}  // namespace

// ============================================================ status line and sound

void CQuorvelDlg::ShowStatus(const QString& text, int ms)
{
    auto* status = m_pStatusLine;
    if (!status)
        return;
    status->setText(text);
    // A long path widens the line about its own centre, within the window.
    const QRect base = m_layout.status;
    const int need = status->fontMetrics().horizontalAdvance(text) + 24;
    const int w = std::min(std::max(base.width(), need), width());
    const int x = std::clamp(base.center().x() - w / 2, 0, std::max(0, width() - w));
    status->setGeometry(x, base.top(), w, base.height());
    status->show();
    status->raise();
    m_timerStatus.start(ms);
}

void CQuorvelDlg::OnStatusTimer()
{
    m_pStatusLine->hide();
    m_timerStatus.stop();
}

void CQuorvelDlg::LoadShutter()
{
    // Loaded once, when the first Snap is pressed, so it is ready when the
    // picture is on disk; without an audio device it simply stays silent.
    if (!m_bShutterLoaded) {
        m_bShutterLoaded = true;
        m_pShutter = MakeShutterSound(this, QUrl(QStringLiteral("qrc") + res::Path(162, "WAVE")));
    }
}

void CQuorvelDlg::PlayShutter()
{
    LoadShutter();
    PlayShutterSound(m_pShutter);
}

// ============================================================ snapshots

void CQuorvelDlg::OnBnClickedSnap()
{
    LoadShutter();
    m_feed->Snap();
}

void CQuorvelDlg::SnapshotDone(const QString& text, bool ok, const QString& path)
{
    if (m_bClosing)
        return;
    ShowStatus(text, ok ? 1500 : kFailureNoticeMs);
    if (!ok)
        return;
    WriteSidecarThenFile(path, exam::MediaKind::Picture, m_feed->SnapshotFinger());
    PlayShutter();
}

// ============================================================ recording

void CQuorvelDlg::OnBnClickedVideo()
{
    if (m_feed->m_bRecording)
        FinishRecording();
    else
        StartRecording();
    m_btnVideo->m_nState = m_feed->m_bRecording ? 1 : 0;
    m_btnVideo->update();
}

bool CQuorvelDlg::StartRecording()
{
    return m_feed->StartRecording();
}

void CQuorvelDlg::FinishRecording(FinishStyle style)
{
    m_feed->FinishRecording(style);
}

void CQuorvelDlg::OnRecordingStarted()
{
    if (m_pFrameTimeDlg)
        m_pFrameTimeDlg->hide();
    m_btnVideo->m_nState = 1;
    m_btnVideo->update();
}

void CQuorvelDlg::OnRecordingEnded(FinishStyle style)
{
    if (style == FinishStyle::Closing || m_bClosing)
        return;
    m_timerGiveBack.start();   // what the encoder's hand-off left in the heap
    m_btnVideo->m_nState = 0;
    if (style != FinishStyle::FullScreen) {
        m_btnVideo->update();
        // Back over the picture, unless the picture has its own stamp.
        if (m_pFrameTimeDlg && !m_feed->m_bShowRuler && m_session.Shown().frameTimeStrip)
            m_pFrameTimeDlg->show();
    }
}

// ============================================================ ruler and menus

void CQuorvelDlg::OnBnClickedRuler()
{
    if (!m_feed->m_bShowRuler) {
        m_feed->ShowRuler(true);
        m_btnMagnification->show();
        m_btnMagnification->raise();
        if (m_pFrameTimeDlg)
            m_pFrameTimeDlg->hide();
        m_btnRuler->m_nState = 1;
    } else {
        SwitchRulerOff();
        m_btnRuler->m_nState = 0;
    }
    m_btnRuler->update();
    if (!m_feed->m_bLive)
        update();   // the paused picture with or without the ruler
}

void CQuorvelDlg::SwitchRulerOff()
{
    m_feed->ShowRuler(false);
    m_btnMagnification->hide();
    if (m_pRulerMenu)
        m_pRulerMenu->hide();
    if (!m_feed->m_bLive)
        update();
    if (m_pFrameTimeDlg && !m_feed->m_bRecording && m_session.Shown().frameTimeStrip)
        m_pFrameTimeDlg->show();
}

void CQuorvelDlg::OnMenuCommand(int id)
{
    switch (id) {
    case 3584:
    case 3585:
        m_feed->m_nScaleIndex = id - 3584;
        break;
    case 3586:
        ChangeResolution(640, 480);
        break;
    case 3587:
        ChangeResolution(1280, 720);
        break;
    default:
        break;
    }
    // A paused picture shows a changed scale at once.
    if (!m_feed->m_bLive)
        update();
}

void CQuorvelDlg::ChangeResolution(int w, int h)
{
    // Only a USB camera in use is reopened (the camera session decides);
    // destroying the old one joins its streaming thread, so no sample of it
    // is under way after that.
    Dispatch({CameraSession::Event::Resolution, {}, w, h});
    if (!m_feed->m_bLive)
        m_feed->HidePreview();   // the paused picture stays
    m_btnResolution->SetCaptionText(w == 640 ? QStringLiteral(" 640*480 ") : QStringLiteral(" 1280*720 "));
    if (m_feed->m_bShowRuler) {
        SwitchRulerOff();
        m_btnRuler->SetState(0);
    }
    m_btnResolution->update();
}
