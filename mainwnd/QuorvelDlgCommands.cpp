// Commands, device events, the Wi-Fi messages, the mouse and the ways the
// window ends.
#include "mainwnd/QuorvelDlg.h"
#include "app/DialogKeys.h"

#include "app/QuorvelApp.h"
#include "capture/FramePane.h"
#include "capture/UsbCamera.h"
#include "capture/WifiCamera.h"
#include "compare/FrameTimeDlg.h"
#include "widgets/CopyRight.h"
#include "widgets/GdipButton.h"
#include "widgets/MenuEx.h"
#include "widgets/PictureEx.h"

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

#include <chrono>
#include <thread>

namespace {
QString Tr(const char* key)
{
    return CQuorvelApp::GetLanguageText(QString::fromLatin1(key));
}

void DeviceInitFailBox(QWidget* parent)
{
    QString text = Tr("IDS_DEVICE_INIT_FAIL");
    text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    QMessageBox::information(parent, Tr("IDS_APP_NAME"), text, QMessageBox::Ok);
}
}  // namespace

// ============================================================ USB camera

bool CQuorvelDlg::OpenUsbCamera()
{
    if (m_vecDevices.empty())
        return false;
    // The object of a camera that went away is not reused: end it first.
    if (m_pCamera) {
        m_pCamera->DestroyCamera();
        m_pCamera = nullptr;
    }
    m_pCamera = CreateCamera(this, m_pVideo, m_vecDevices.front(), kNotifyMsg, nullptr);
    if (!m_pCamera)
        return false;
    if (m_pCamera->StartCamera() != 0)
        return false;
    int w = 1280, h = 720;
    m_pCamera->GetFrameSize(w, h);
    if (w > 0 && h > 0) {
        m_nFrameWidth = w;
        m_nFrameHeight = h;
    }
    m_nFormatCount = 0;
    m_pCamera->GetFormats(m_formats, m_nFormatCount);
    ArrangeControls();
    return true;
}

void CQuorvelDlg::OnFirstScan()
{
    std::vector<CameraEntry> list = EnumerateCameras();
    if (list.empty())
        return;   // the Wi-Fi probe decides
    m_vecDevices = std::move(list);
    GoLiveOnUsbCamera();
}

void CQuorvelDlg::GoLiveOnUsbCamera()
{
    g_bUsbCamera = 1;
    if (OpenUsbCamera()) {
        EnterLive();
    } else {
        g_bUsbCamera = 0;
        DeviceInitFailBox(this);
    }
}

void CQuorvelDlg::OnCameraDeviceChange(bool, const CameraEntry&)
{
    OnDeviceChange();
}

void CQuorvelDlg::OnDeviceChange()
{
    if (!g_pMainDlg.load() || m_bClosing)
        return;
    m_vecDevices = EnumerateCameras();
    if (m_vecDevices.empty()) {
        OnBnClickedPlay();
        ShowCaptureControls(0);
        g_bUsbCamera = 0;
        OnBnClickedRetry();
    } else if (!g_bUsbCamera && !g_bWifiCamera) {
        GoLiveOnUsbCamera();
    }
}

void CQuorvelDlg::OnShutterButton()
{
    OnBnClickedPlay();
    m_btnPlay->update();
}

// ============================================================ Wi-Fi link

namespace {
// Messages 1054 and 1056: the link thread waits until the window has handled
// them, as a sent window message would.
void SendToWindow(QObject* window, const std::function<void()>& handler)
{
    if (QThread::currentThread() == window->thread())
        handler();
    else
        QMetaObject::invokeMethod(window, handler, Qt::BlockingQueuedConnection);
}
}

void CQuorvelDlg::OnDeviceProbed(long lParam)
{
    if (!m_bClosing)
        SendToWindow(this, [this, lParam] { OnDeviceProbedMsg(lParam); });
}

void CQuorvelDlg::OnStreamRunning(long lParam)
{
    if (!m_bClosing)
        SendToWindow(this, [this, lParam] { OnStreamRunningMsg(lParam); });
}

void CQuorvelDlg::OnWifiShutterButton()
{
    if (m_bClosing)
        return;
    // Play/Pause repaints a button: it runs on the UI thread.
    QMetaObject::invokeMethod(this, [this] {
        if (m_bClosing)
            return;
        OnBnClickedPlay();
        m_btnPlay->update();
    }, Qt::QueuedConnection);
}

void CQuorvelDlg::OnDeviceProbedMsg(long lParam)
{
    if (m_bClosing)
        return;
    if (lParam == 0) {
        g_bWifiCamera = 1;
        if (m_pWifiCapture && m_pWifiCapture->IsRunning()) {
            m_pWifiCapture->RequestStop();
            RetireWorker(std::move(m_pWifiCapture));
        }
        if (!m_pWifiCapture)
            m_pWifiCapture = std::make_unique<CWifiCapture>(this);
        m_pWifiCapture->Start();
        if (!m_hButtonThread)
            m_hButtonThread = std::make_unique<ButtonThread>(this);
        m_hButtonThread->Start();   // does nothing while it runs
        return;
    }
    g_bWifiCamera = 0;
    m_picAnimation->hide();
    Control(m_nNoDeviceId)->show();
    Control(1096)->show();
    Control(1022)->show();
    update();
    ShowCaptureControls(0);
    m_buttonSocket = -1;
}

void CQuorvelDlg::OnStreamRunningMsg(long)
{
    if (m_bClosing)
        return;
    EnterLive();
}

void CQuorvelDlg::EnterLive()
{
    m_picAnimation->hide();
    // A probe that gave up before the USB camera came must not leave the
    // No camera picture over the live one.
    for (int id : {m_nNoDeviceId, 1096, 1022})
        Control(id)->hide();
    ShowCaptureControls(1);
    update();
}

void CQuorvelDlg::OnBackToSearchingMsg()
{
    ShowCaptureControls(0);
    m_picAnimation->show();
    if (m_picAnimation->LoadFromResource(131, "gif"))
        m_picAnimation->Play();
}

void CQuorvelDlg::StartProbe()
{
    // A probe still running keeps its job; a finished one runs again.
    if (!m_hProbeThread)
        m_hProbeThread = std::make_unique<ProbeThread>(this);
    if (!m_hProbeThread->IsRunning())
        m_hProbeThread->Start();
}

void CQuorvelDlg::OnBnClickedRetry()
{
    StartProbe();
    Control(m_nNoDeviceId)->hide();
    Control(1022)->hide();
    // The failure text goes with its picture: Searching shows no error.
    Control(1096)->hide();
    m_picAnimation->show();
}

void CQuorvelDlg::RetireWorker(std::unique_ptr<WifiWorker> worker)
{
    if (!worker)
        return;
    worker->RequestStop();
    // Finished ones go now; the UI thread never waits for a running one here.
    for (auto it = m_retired.begin(); it != m_retired.end();)
        it = (*it)->WaitFinished(0) ? m_retired.erase(it) : it + 1;
    m_retired.push_back(std::move(worker));
}

void CQuorvelDlg::StopWorkers()
{
    // The link threads may be blocked in a call to this window: keep the
    // event loop running while they end (m_bClosing makes them return).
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
    for (auto& w : all) {
        while (!w->WaitFinished(20) && t.elapsed() < 15000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    for (auto& w : all)
        if (!w->WaitFinished(0))
            w.release();   // still inside a bounded wait; let it end with the process
    all.clear();
}

// ============================================================ commands

void CQuorvelDlg::FinishRecording(int delayMs)
{
    if (!m_bRecording)
        return;
    if (m_pCamera)
        m_pCamera->AttachPreview(m_pVideo);
    m_bRecording = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    m_pEncoder = nullptr;
    const bool ui = QThread::currentThread() == thread();
    auto rest = [this] {
        m_timerRecord.stop();
        m_nRecordSeconds = 0;
        m_btnVideo->m_nState = 0;
        m_btnVideo->update();
        if (m_pFrameTimeDlg)
            m_pFrameTimeDlg->show();
    };
    if (ui) {
        rest();
    } else {
        m_nRecordSeconds = 0;
        QMetaObject::invokeMethod(this, rest, Qt::QueuedConnection);
    }
}

void CQuorvelDlg::OnBnClickedPlay()
{
    FinishRecording(200);
    m_bLive = m_bLive ? 0 : 1;
    m_btnPlay->m_nState = m_bLive;
    if (m_bLive) {
        m_bFreezeRequest = 0;
        if (m_pCamera)
            m_pCamera->AttachPreview(m_pVideo);
    } else {
        m_bFreezeRequest = 1;
        if (m_pCamera)
            m_pCamera->ShowPreview(false);
    }
    m_btnPlay->update();
    update();
}

void CQuorvelDlg::OnBnClickedClose()
{
    // Full screen's Close leaves full screen (with full screen itself).
    FinishRecording(500);
    CQuorvelApp::TerminateNow(0);
}

void CQuorvelDlg::OnBnClickedBack()
{
    if (g_bCompareLive)
        return;   // leaving compare mode comes with compare mode
    m_bRestart = 1;
    OnClose();
}

void CQuorvelDlg::OnClose()
{
    FinishRecording(500);
    m_pCamera = nullptr;   // forgotten, not destroyed: the process ends now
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
    QDesktopServices::openUrl(QUrl::fromLocalFile(m_strImageFolder));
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

void CQuorvelDlg::OnMenuCommand(int)
{
    // The scale and resolution commands come with the ruler and resolution
    // switching.
}

void CQuorvelDlg::OnRecordTimer()
{
    m_nRecordSeconds.fetch_add(1);
}

void CQuorvelDlg::OnStatusTimer()
{
    Control(1106)->hide();
    m_timerStatus.stop();
}

// ============================================================ keys and mouse

void CQuorvelDlg::keyPressEvent(QKeyEvent* e)
{
    if (IsDialogEndKey(e->key())) {
        e->accept();   // neither key ends the window
        return;
    }
    QDialog::keyPressEvent(e);
}

bool CQuorvelDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        if (IsDialogEndKey(static_cast<QKeyEvent*>(event)->key())) {
            event->accept();
            return event->type() == QEvent::KeyPress;
        }
    }
    return QDialog::eventFilter(watched, event);
}

bool CQuorvelDlg::InHandbookArea(const QPoint& p) const
{
    const QRect r = Control(1110)->geometry();
    const int third = r.width() / 3;
    return p.x() >= r.left() + third && p.x() < r.left() + 2 * third && p.y() >= r.top() &&
           p.y() <= r.bottom();
}

void CQuorvelDlg::mousePressEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    if (e->button() == Qt::LeftButton) {
        if (Control(1007)->geometry().contains(p)) {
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
        m_pFrameTimeDlg->setGeometry(QRect(Control(1011)->geometry().topLeft(), QSize(250, 30)));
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
    if (!Control(1007)->geometry().contains(e->pos()))
        return;
    QMenu menu(this);
    QAction* about = menu.addAction(QStringLiteral("关于 Quorvel(&A)..."));
    about->setData(kCmdAbout);
    if (menu.exec(e->globalPos()) == about)
        ShowAboutBox(this);
}
