// Commands, device events, the Wi-Fi messages, the mouse and the ways the
// window ends.
#include "mainwnd/QuorvelDlg.h"
#include "app/DialogBuilder.h"

#include "app/QuorvelApp.h"
#include "view/FramePane.h"
#include "capture/UsbCamera.h"
#include "capture/WifiCamera.h"
#include "mainwnd/DicomNotice.h"
#include "mainwnd/FrameTimeDlg.h"
#include "mainwnd/WifiLinkGate.h"
#include "widgets/CopyRight.h"
#include "widgets/GdipButton.h"
#include "widgets/MenuEx.h"
#include "widgets/PictureEx.h"

#include <QWindow>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QThread>
#include <QUrl>
#include <QtDebug>

#include <chrono>
#include <thread>

using dialog::Tr;

// ============================================================ the camera session

using Ev = CameraSession::Event;
using Act = CameraSession::Action;

void CQuorvelDlg::Dispatch(const CameraSession::Input& in)
{
    if (m_bClosing && in.event != Ev::Close)
        return;
    // An event that comes while one is carried out (a nested event loop, a
    // handler calling in) waits for its turn: one transition at a time.
    m_pending.push_back(in);
    if (m_bDispatching)
        return;
    m_bDispatching = true;
    while (!m_pending.empty()) {
        const CameraSession::Input next = m_pending.front();
        m_pending.erase(m_pending.begin());
        const std::vector<Act> actions = m_session.Handle(next);
        // The state first: the probe must see the USB camera before it
        // opens, the link threads the Wi-Fi camera before they start.
        PublishSession();
        std::vector<CameraSession::Input> answers;
        for (Act a : actions)
            if (std::optional<CameraSession::Input> answer = Carry(a, next.event))
                answers.push_back(*answer);
        ApplyView();
        m_pending.insert(m_pending.begin(), answers.begin(), answers.end());
    }
    m_bDispatching = false;
}

void CQuorvelDlg::PublishSession()
{
    m_feed->PublishCamera(m_session.State());
    // A stored picture under review stays paused whatever the search does.
    m_feed->m_bLive = m_strReviewed.isEmpty() ? m_session.LiveFlag() : 0;
    m_vecDevices = m_session.Devices();
}

std::optional<CameraSession::Input> CQuorvelDlg::Carry(Act a, Ev cause)
{
    switch (a) {
    case Act::FinishRecording:
        // Closing: no preview, no button; the process ends right after.
        FinishRecording(cause == Ev::Close ? FinishStyle::Closing : FinishStyle::Normal);
        break;
    case Act::CloseUsb:
        m_feed->CloseCamera();
        break;
    case Act::OpenUsb:
    case Act::ReopenUsb: {
        const CaptureSize size = m_session.RequestedSize();
        if (!OpenUsbCameraAt(a == Act::ReopenUsb ? &size : nullptr))
            return CameraSession::Input{Ev::UsbCannotOpen};
        return CameraSession::Input{Ev::UsbOpened, {}, m_feed->m_nFrameWidth.load(), m_feed->m_nFrameHeight.load()};
    }
    case Act::StartWifiLink:
        StartWifiLink();
        break;
    case Act::StopWifiLink:
        StopWifiLink();
        break;
    case Act::StartProbe:
        StartProbe();
        break;
    case Act::Freeze:
        m_feed->Freeze();
        break;
    case Act::Resume:
        m_feed->Resume();
        break;
    case Act::Arrange:
        m_feed->m_nFrameWidth = m_session.FrameWidth();
        m_feed->m_nFrameHeight = m_session.FrameHeight();
        ArrangeControls();
        break;
    case Act::InitFailBox:
        ShowDeviceInitFail();
        break;
    }
    return std::nullopt;
}

void CQuorvelDlg::ApplyView()
{
    const CameraSession::View v = m_session.Shown();
    const bool all = !m_bViewApplied;
    if (all || v.captureControls != m_shown.captureControls) {
        // Leaving the live screen stops a paused picture's request too.
        if (!v.captureControls)
            m_feed->m_bFreezeRequest = 0;
        ShowCaptureControls(v.captureControls ? 1 : 0);
    }
    if (all || v.animation != m_shown.animation) {
        m_picAnimation->setVisible(v.animation);
        if (!v.animation)
            m_picAnimation->UnloadPicture();   // its dozen frames are decoded again when it shows
        else if (m_picAnimation->LoadFromResource(131, "gif"))
            m_picAnimation->Play();
    }
    if (all || v.noCamera != m_shown.noCamera) {
        for (int id : {1023, 1096, 1022})
            Control(id)->setVisible(v.noCamera);
        if (!v.noCamera && !all)
            EndReview();
    }
    if (v.noCamera)
        ApplyReviewScreen();
    if (all || v.frameTimeStrip != m_shown.frameTimeStrip) {
        if (m_pFrameTimeDlg)
            m_pFrameTimeDlg->setVisible(v.frameTimeStrip && !m_feed->m_bRecording && !m_bFullScreen);
    }
    if (all || v.streamNotice != m_shown.streamNotice)
        ApplyStreamNotice(v.streamNotice);
    if (m_btnPlay->m_nState != v.playLook) {
        m_btnPlay->m_nState = v.playLook;
        m_btnPlay->update();
    }
    // What the screen left behind (the animation's frames, a review's
    // pictures) has been freed by now or is in the next few events.
    if (!all && v.screen != m_shown.screen)
        m_timerGiveBack.start();
    m_shown = v;
    m_bViewApplied = true;
    update();
}

void CQuorvelDlg::ShowDeviceInitFail()
{
    // Not a nested event loop: the session goes on while the box is up.
    QString text = Tr(m_bCameraBusy ? "IDS_DEVICE_BUSY" : "IDS_DEVICE_INIT_FAIL");
    text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    auto* box = new QMessageBox(QMessageBox::Information, Tr("IDS_APP_NAME"), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("deviceInitFail"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void CQuorvelDlg::ShowStreamNotice(bool show)
{
    Dispatch({show ? Ev::StreamStalled : Ev::StreamResumed});
}

void CQuorvelDlg::ApplyStreamNotice(bool show)
{
    if (!show) {
        if (m_pStreamNotice)
            m_pStreamNotice->hide();
        return;
    }
    if (!m_pStreamNotice) {
        m_pStreamNotice = new QLabel(m_pVideo);
        m_pStreamNotice->setObjectName(QStringLiteral("streamNotice"));
        m_pStreamNotice->setAlignment(Qt::AlignCenter);
        m_pStreamNotice->setWordWrap(true);
        m_pStreamNotice->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_pStreamNotice->setStyleSheet(QStringLiteral(
            "color: white; background-color: rgba(34, 18, 59, 210); padding: 8px;"));
    }
    m_pStreamNotice->setFont(theApp().m_fontText);
    m_pStreamNotice->setText(Tr("IDS_WIFI_NO_PICTURE"));
    PlaceStreamNotice();
    m_pStreamNotice->show();
    m_pStreamNotice->raise();
}

void CQuorvelDlg::PlaceStreamNotice()
{
    // A band across the middle of the video area.
    if (!m_pStreamNotice)
        return;
    const QSize pane = m_pVideo->size();
    const int h = std::max(48, m_pStreamNotice->heightForWidth(pane.width()));
    m_pStreamNotice->setGeometry(0, (pane.height() - h) / 2, pane.width(), h);
}

bool CQuorvelDlg::IsStreamNoticeShown() const
{
    return m_pStreamNotice && !m_pStreamNotice->isHidden();
}

void CQuorvelDlg::OnPictureSize(int width, int height)
{
    Dispatch({Ev::PictureSize, {}, width, height});
}

void CQuorvelDlg::OnCaptureError(int kind, const QString& detail)
{
    // detail is in the camera log already
    Q_UNUSED(detail);
    m_bCameraBusy = kind == CaptureHost::kCaptureOpenFailed && m_feed->UsbCamera() && m_feed->UsbCamera()->DeviceBusy();
    Dispatch({kind == CaptureHost::kCaptureOpenFailed ? Ev::UsbCannotOpen : Ev::UsbLost});
}

// ============================================================ USB camera

bool CQuorvelDlg::OpenUsbCameraAt(const CaptureSize* size)
{
    if (m_vecDevices.empty())
        return false;
    m_bCameraBusy = false;
    if (!m_feed->OpenCamera(m_vecDevices.front(), size)) {
        m_bCameraBusy = m_feed->UsbCamera() && m_feed->UsbCamera()->DeviceBusy();
        return false;
    }
    ArrangeControls();
    return true;
}

void CQuorvelDlg::OnFirstScan()
{
    Dispatch({Ev::FirstScan, EnumerateCameras()});
}

void CQuorvelDlg::OnDeviceChange()
{
    if (m_bClosing)
        return;
    Dispatch({Ev::DevicesChanged, EnumerateCameras()});
}

void CQuorvelDlg::OnShutterButton()
{
    OnBnClickedPlay();
    m_btnPlay->update();
}

// ============================================================ Wi-Fi link

WifiHost* CQuorvelDlg::LinkHost() const
{
    return m_pLinkGate.get();
}

void CQuorvelDlg::OnDeviceProbedMsg(long lParam)
{
    if (m_bClosing)
        return;
    Dispatch({lParam == 0 ? Ev::WifiAnswered : Ev::WifiGone});
}

void CQuorvelDlg::OnStreamRunningMsg(long)
{
    Dispatch({Ev::WifiStreaming});
}

void CQuorvelDlg::OnBackToSearchingMsg()
{
    Dispatch({Ev::BackToSearching});
}

void CQuorvelDlg::StartWifiLink()
{
    ReapRetired();
    if (m_pWifiCapture && m_pWifiCapture->IsRunning())
        RetireWorker(std::move(m_pWifiCapture));
    if (!m_pWifiCapture)
        m_pWifiCapture = std::make_unique<CWifiCapture>(LinkHost(), m_feed->CameraBoard());
    m_pWifiCapture->Start();
    if (!m_hButtonThread)
        m_hButtonThread = std::make_unique<ButtonThread>(LinkHost(), m_feed->CameraBoard());
    m_hButtonThread->Start();   // does nothing while it runs
}

void CQuorvelDlg::StopWifiLink()
{
    // The published state says no Wi-Fi already; the threads end by themselves soon.
    if (m_pWifiCapture && m_pWifiCapture->IsRunning())
        RetireWorker(std::move(m_pWifiCapture));
    if (m_hButtonThread && m_hButtonThread->IsRunning())
        RetireWorker(std::move(m_hButtonThread));
}

void CQuorvelDlg::StartProbe()
{
    // Always a fresh search: a probe still running may be on its way out
    // (it just gave up, or saw the USB camera), and would never search again.
    ReapRetired();
    if (m_hProbeThread && m_hProbeThread->IsRunning())
        RetireWorker(std::move(m_hProbeThread));
    if (!m_hProbeThread)
        m_hProbeThread = std::make_unique<ProbeThread>(LinkHost(), m_feed->CameraBoard());
    m_hProbeThread->Start();
}

void CQuorvelDlg::OnBnClickedRetry()
{
    Dispatch({Ev::Retry});
}

void CQuorvelDlg::RetireWorker(std::unique_ptr<WifiWorker> worker)
{
    if (!worker)
        return;
    worker->RequestStop();
    ReapRetired();
    m_retired.push_back(std::move(worker));
}

void CQuorvelDlg::ReapRetired()
{
    // Finished ones go now, thread and buffers; the UI thread never waits
    // for a running one here. Also when the link starts again: the workers
    // of the lost link are done by then, and would otherwise stay until the
    // next loss.
    for (auto it = m_retired.begin(); it != m_retired.end();)
        it = (*it)->WaitFinished(0) ? m_retired.erase(it) : it + 1;
}

void CQuorvelDlg::StopWorkers()
{
    // The gate is detached: no link thread waits for this window any more,
    // so each one ends within its own bounded wait.
    std::vector<std::unique_ptr<WifiWorker>> all = std::move(m_retired);
    if (m_hProbeThread)
        all.push_back(std::move(m_hProbeThread));
    if (m_hButtonThread)
        all.push_back(std::move(m_hButtonThread));
    if (m_pWifiCapture)
        all.push_back(std::move(m_pWifiCapture));
    for (auto& w : all)
        w->RequestStop();
    QElapsedTimer t;
    t.start();
    bool allDone = true;
    for (auto& w : all) {
        if (!w->WaitFinished(int(std::max<qint64>(0, 8000 - t.elapsed())))) {
            // Still inside a bounded wait: it and the gate it holds are left
            // to the process; neither reaches this window again.
            w.release();
            allDone = false;
        }
    }
    all.clear();
    if (!allDone)
        m_pLinkGate.release();
}

// ============================================================ commands

void CQuorvelDlg::OnBnClickedPlay()
{
    // Pauses or releases a live picture; nothing without one.
    Dispatch({Ev::PlayPause});
}

void CQuorvelDlg::OnBnClickedClose()
{
    if (m_bFullScreen) {
        LeaveFullScreen();
        return;
    }
    // A clip is finished whatever the camera session shows.
    FinishRecording(FinishStyle::Closing);
    Dispatch({Ev::Close});
    m_feed->DrainDisk(LiveFeed::kExitDrainMs);   // snapshots and clips are whole before the end
    CQuorvelApp::TerminateNow(0);
}

void CQuorvelDlg::OnBnClickedBack()
{
    if (m_feed->InCompareMode()) {
        LeaveCompareMode();
        return;
    }
    m_bRestart = 1;
    OnClose();
}

void CQuorvelDlg::OnClose()
{
    FinishRecording(FinishStyle::Closing);
    Dispatch({Ev::Close});
    m_feed->ForgetCamera();   // forgotten, not destroyed: the process ends now
    m_feed->DrainDisk(LiveFeed::kExitDrainMs);   // snapshots and clips are whole before the end
    if (m_bRestart)
        m_restart();
    CQuorvelApp::TerminateNow(0);
}

void CQuorvelDlg::closeEvent(QCloseEvent* e)
{
    e->ignore();
    OnClose();
}

void CQuorvelDlg::OnBnClickedMinimize()
{
    showMinimized();
}

void CQuorvelDlg::OnBnClickedFile()
{
    if (m_session.Shown().noCamera && !m_feed->InCompareMode()) {
        if (const QString path = ChooseStoredPicture(); !path.isEmpty())
            OpenStoredPicture(path);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(m_feed->ImageFolder()));
}

void CQuorvelDlg::OnBnClickedResolution()
{
    if (!m_pResolutionMenu)
        return;
    const QRect b(mapToGlobal(m_btnResolution->geometry().topLeft()), m_btnResolution->size());
    m_pResolutionMenu->ShowMenu(b.left(), b.bottom() + 1, true);
    m_pResolutionMenu->update();
}

void CQuorvelDlg::OnBnClickedMagnification()
{
    if (!m_pRulerMenu)
        return;
    const QRect b(mapToGlobal(m_btnMagnification->geometry().topLeft()), m_btnMagnification->size());
    const int h = m_pRulerMenu->MenuSize().height();
    m_pRulerMenu->ShowMenu(b.left() - 15, b.top() - h - 2, true);
    m_pRulerMenu->update();
}

// ============================================================ keys and mouse

bool CQuorvelDlg::InHandbookArea(const QPoint& p) const
{
    const QRect r = m_pHandbook->geometry();
    const int third = r.width() / 3;
    return p.x() >= r.left() + third && p.x() < r.left() + 2 * third && p.y() >= r.top() &&
           p.y() <= r.bottom();
}

void CQuorvelDlg::mousePressEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    if (e->button() == Qt::LeftButton) {
        if (m_pTitleBand->geometry().contains(p) && windowHandle() && windowHandle()->startSystemMove()) {
            // the compositor moves the window (Wayland clients cannot place it themselves)
            m_bDragging = 0;
        } else if (m_pTitleBand->geometry().contains(p)) {
            m_ptWindowOrigin = pos();
            m_ptDragStart = e->globalPosition().toPoint();
            m_bDragging = 1;
            m_timerDrag.start();
        } else {
            m_bDragging = 0;
        }
        if (InHandbookArea(p))
            QDesktopServices::openUrl(
                QUrl::fromLocalFile(CQuorvelApp::AssetFolder() + QStringLiteral("RAZ_GUIDE")));
    } else if (e->button() == Qt::MiddleButton) {
        m_timerCopyRight.start();
    }
    QDialog::mousePressEvent(e);
}

void CQuorvelDlg::mouseMoveEvent(QMouseEvent* e)
{
    if (InHandbookArea(e->position().toPoint()))
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    QDialog::mouseMoveEvent(e);
}

void CQuorvelDlg::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && m_bDragging) {
        m_bDragging = 0;
        m_timerDrag.stop();
    } else if (e->button() == Qt::MiddleButton) {
        m_timerCopyRight.stop();
    }
    QDialog::mouseReleaseEvent(e);
}

void CQuorvelDlg::OnDragStep()
{
    if (!m_bDragging)
        return;
    const QPoint cursor = QCursor::pos();
    move(m_ptWindowOrigin + (cursor - m_ptDragStart));
    if (m_pFrameTimeDlg) {
        m_pFrameTimeDlg->setGeometry(QRect(m_pVideo->geometry().topLeft(), QSize(250, 30)));
        m_pFrameTimeDlg->FitText();
    }
}

void CQuorvelDlg::OnCopyRightTimer()
{
    m_timerCopyRight.stop();
    CCopyRight dlg(this);
    dlg.exec();
}

void CQuorvelDlg::contextMenuEvent(QContextMenuEvent* e)
{
    // No system menu on a frameless window: the About item is offered on
    // the title band.
    if (!m_pTitleBand->geometry().contains(e->pos()))
        return;
    QMenu menu(this);
    QAction* about = menu.addAction(Tr("IDS_ABOUT") + QStringLiteral("…"));
    about->setData(kCmdAbout);
    // The PACS named in the settings, asked from where the program's own matters are.
    QAction* pacs = m_pDicomNotice ? menu.addAction(Tr("IDS_DICOM_TEST")) : nullptr;
    QAction* preparation = m_exams ? menu.addAction(Tr("IDS_EXAM_PREPARATION")) : nullptr;
    QAction* chosen = menu.exec(e->globalPos());
    if (chosen == about)
        ShowAboutBox(this);
    else if (chosen && chosen == pacs)
        m_pDicomNotice->TestConnection();
    else if (chosen && chosen == preparation)
        OpenPreparation();
}
