// Snapshots, clip recording, the ruler and the scale and resolution menus.
#include "mainwnd/QuorvelDlg.h"

#include "app/QuorvelApp.h"
#include "app/Resources.h"
#include "capture/FrameImage.h"
#include "capture/FramePane.h"
#include "capture/MediaFile.h"
#include "capture/UsbCamera.h"
#include "compare/CompareDlg.h"
#include "compare/FrameTimeDlg.h"
#include "mainwnd/FrameOverlay.h"
#include "mainwnd/Snapshot.h"
#include "widgets/GdipButton.h"
#include "widgets/MenuEx.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QSoundEffect>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {
// A failure stays long enough to be read.
constexpr int kFailureNoticeMs = 5000;

bool OnUiThread(const QObject* o)
{
    return QThread::currentThread() == o->thread();
}
}  // namespace

// ============================================================ status line and sound

void CQuorvelDlg::ShowStatus(const QString& text, int ms)
{
    auto* status = qobject_cast<QLabel*>(Control(1106));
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
    Control(1106)->hide();
    m_timerStatus.stop();
}

void CQuorvelDlg::LoadShutter()
{
    // Loaded once, when the first Snap is pressed, so it is ready when the
    // picture is on disk; without an audio device it simply stays silent.
    if (!m_pShutter) {
        m_pShutter = new QSoundEffect(this);
        m_pShutter->setObjectName(QStringLiteral("shutter"));
        m_pShutter->setSource(QUrl(QStringLiteral("qrc") + res::Path(162, "WAVE")));
    }
}

void CQuorvelDlg::PlayShutter()
{
    LoadShutter();
    m_pShutter->play();   // returns at once
}

// ============================================================ snapshots

void CQuorvelDlg::OnBnClickedSnap()
{
    LoadShutter();
    m_bSnapRequest = 1;
}

void CQuorvelDlg::TakeSnapshot(cv::Mat* picture, int captureWidth, int captureHeight)
{
    if (!m_bSnapRequest.exchange(0)) {
        ProcessFrame(nullptr);
        return;
    }
    cv::Mat pic;
    if (m_bLive && picture && !picture->empty() && picture->type() == CV_8UC3) {
        pic = *picture;   // the camera's; stamped in place
        // a blurred moment: the sharpest frame of the last 2 s instead
        if (cv::Mat best = SharperRecentFrame(pic); !best.empty())
            pic = best;
    } else {
        // Paused: the picture on the screen.
        const cv::Mat last = LastFrameCopy();
        if (last.size() == cv::Size(captureWidth, captureHeight) || captureWidth <= 0 || captureHeight <= 0) {
            pic = last;
        } else {
            pic = CreateFrameImage(captureWidth, captureHeight);
            if (!pic.empty())
                pic.setTo(cv::Scalar(0, 0, 0));
            if (!last.empty() && !pic.empty())
                last(cv::Rect(0, 0, std::min(last.cols, pic.cols), std::min(last.rows, pic.rows)))
                    .copyTo(pic(cv::Rect(0, 0, std::min(last.cols, pic.cols), std::min(last.rows, pic.rows))));
        }
    }
    if (!pic.empty())
        StoreSnapshot(pic);
    ProcessFrame(nullptr);
}

void CQuorvelDlg::StoreSnapshot(cv::Mat& pic)
{
    // One reading of the clock for the stamp and the name.
    const QDateTime now = QDateTime::currentDateTime();
    snapshot::StampSnapshot(pic, now, m_nFrameWidth, m_nFrameHeight);
    const QString base = snapshot::SnapshotBaseName(now);
    // Set before any camera runs and not changed after: safe to read here.
    const QString folder = m_strImageFolder;

    if (g_bCompareLive) {
        // What the compare window shows is stored, on the UI thread (the
        // stamped camera picture only when the window went meanwhile).
        QMetaObject::invokeMethod(this, [this, folder, base, pic] {
            if (m_bClosing)
                return;
            if (!m_saveCompareSnapshot && !m_pCompareDlg) {
                const media::SaveResult r = media::SaveBmpUnique(folder, base, pic);
                SnapshotDone(r.ok ? media::SnapshotSavedText(r.path) : media::SnapshotFailedText(r.path, r.error),
                             r.ok, r.path);
                return;
            }
            QString path = media::UniquePath(folder, base, QStringLiteral("bmp"));
            QString error;
            const bool ok = m_saveCompareSnapshot ? m_saveCompareSnapshot(path, &error)
                                                  : m_pCompareDlg->SaveSnapshot(path, &error, &path);
            SnapshotDone(ok ? media::SnapshotSavedText(path) : media::SnapshotFailedText(path, error), ok, path);
        }, Qt::QueuedConnection);
        return;
    }
    // A customer folder removed meanwhile is made again; one that became a
    // file, or cannot be written, is reported.
    if (!folder.isEmpty() && !QFileInfo::exists(folder))
        QDir().mkpath(folder);
    media::SaveResult r;
    if (folder.isEmpty()) {
        r.path = base + QStringLiteral(".bmp");
        r.error = QString::fromLocal8Bit(strerror(ENOENT));
    } else {
        r = media::SaveBmpUnique(folder, base, pic);
    }
    const QString text = r.ok ? media::SnapshotSavedText(r.path) : media::SnapshotFailedText(r.path, r.error);
    if (m_bClosing)
        return;
    if (OnUiThread(this))
        SnapshotDone(text, r.ok, r.path);
    else
        QMetaObject::invokeMethod(this, [this, text, ok = r.ok, path = r.path] { SnapshotDone(text, ok, path); },
                                  Qt::QueuedConnection);
}

void CQuorvelDlg::SnapshotDone(const QString& text, bool ok, const QString& path)
{
    if (m_bClosing)
        return;
    ShowStatus(text, ok ? 1500 : kFailureNoticeMs);
    if (!ok)
        return;
    m_strSnapName = QFileInfo(path).fileName();
    m_strLastImagePath = path;
    WriteSnapshotSidecar(path);
    PlayShutter();
}

// ============================================================ recording

void CQuorvelDlg::OnBnClickedVideo()
{
    if (m_bRecording)
        FinishRecording(500);
    else
        StartRecording();
    m_btnVideo->m_nState = m_bRecording ? 1 : 0;
    m_btnVideo->update();
}

bool CQuorvelDlg::StartRecording()
{
    if (m_bRecording)
        return false;
    const QDateTime now = QDateTime::currentDateTime();
    const QString base = snapshot::ClipBaseName(now);
    if (m_strVideoFolder.isEmpty()) {
        ShowStatus(media::ClipFailedText(base + QStringLiteral(".avi"), QString::fromLocal8Bit(strerror(ENOENT))),
                   kFailureNoticeMs);
        return false;
    }
    if (!QFileInfo::exists(m_strVideoFolder))
        QDir().mkpath(m_strVideoFolder);

    // The Wi-Fi camera's pictures have a size of their own: declare that.
    int w = m_nFrameWidth, h = m_nFrameHeight;
    if (g_bWifiCamera && !g_bUsbCamera) {
        const cv::Mat last = LastFrameCopy();
        if (!last.empty()) {
            w = last.cols;
            h = last.rows;
        }
    }
    std::unique_ptr<CEncoder> enc = m_createEncoder ? m_createEncoder() : CreateEncoder();
    if (!enc)
        return false;
    QString path;
    int rc = EEXIST;
    // A name taken meanwhile (another copy of the program): the next one.
    for (int attempt = 0; attempt < 20 && rc == EEXIST; ++attempt) {
        path = media::UniquePath(m_strVideoFolder, base, QStringLiteral("avi"));
        const std::u16string wide(reinterpret_cast<const char16_t*>(path.utf16()), size_t(path.size()));
        EncoderParams params;
        params.path = wide.c_str();
        params.width = w;
        params.height = h;
        params.fps = snapshot::ClipRate(m_nFrameWidth == w ? m_nFrameWidth.load() : w);
        params.option1 = 2;
        params.option2 = 1;
        rc = enc->Open(&params, 0);
        if (rc == EEXIST && attempt + 1 < 20)
            enc = m_createEncoder ? m_createEncoder() : CreateEncoder();
    }
    if (rc != 0) {
        ShowStatus(media::ClipFailedText(path, enc->ErrorText()), kFailureNoticeMs);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_encoderMutex);
        m_pEncoder = std::move(enc);
    }
    m_strClipPath = path;
    m_nRecordSeconds = 0;
    m_bRecording = 1;
    m_timerRecord.start(1000);
    if (m_pCamera)
        m_pCamera->ShowPreview(false);
    if (m_pFrameTimeDlg)
        m_pFrameTimeDlg->hide();
    m_btnVideo->m_nState = 1;
    m_btnVideo->update();
    return true;
}

void CQuorvelDlg::FeedEncoder(const cv::Mat& frame)
{
    int count = 0;
    bool handed = false;
    {
        std::lock_guard<std::mutex> lock(m_encoderMutex);
        if (!m_bRecording || !m_pEncoder)
            return;
        // A picture of another size than the clip's is not recorded.
        if (frame.cols != m_pEncoder->Width() || frame.rows != m_pEncoder->Height())
            return;
        if (size_t(frame.step[0]) == size_t(FrameStride(frame.cols))) {
            m_pEncoder->EncodeFrame(frame.data, &count);
        } else {
            const cv::Mat padded = CopyToFrameImage(frame);
            m_pEncoder->EncodeFrame(padded.data, &count);
        }
        handed = true;
    }
    if (handed && count >= CEncoder::kCountLimit)
        FinishRecording(500);
}

void CQuorvelDlg::FinishRecording(int delayMs, FinishStyle style)
{
    // Exactly one caller ends a recording.
    if (!m_bRecording.exchange(0))
        return;
    if (!OnUiThread(this)) {
        // The frame thread (the count limit): no new frame reaches the
        // encoder from now on; the clip is closed on the UI thread.
        m_nRecordSeconds = 0;
        QMetaObject::invokeMethod(this, [this, delayMs, style] { EndRecording(delayMs, style); },
                                  Qt::QueuedConnection);
        return;
    }
    EndRecording(delayMs, style);
}

void CQuorvelDlg::EndRecording(int delayMs, FinishStyle style)
{
    // The preview comes back unless the frame path still draws (ruler,
    // paused picture).
    if (style != FinishStyle::Closing && m_pCamera && m_bLive && !m_bShowRuler)
        m_pCamera->AttachPreview(LivePane());
    // A frame being handed over finishes first; the lock below makes sure.
    if (delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    std::unique_ptr<CEncoder> enc;
    {
        std::lock_guard<std::mutex> lock(m_encoderMutex);
        enc = std::move(m_pEncoder);
    }
    if (enc) {
        const int rc = enc->Close();
        if (style != FinishStyle::Closing && !m_bClosing) {
            if (rc != 0)
                ShowStatus(media::ClipFailedText(enc->Path(), enc->ErrorText()), kFailureNoticeMs);
            else if (enc->Rescued())
                ShowStatus(media::ClipSavedText(enc->Path()), kFailureNoticeMs);
        }
        m_strClipPath = enc->Path();
        enc.reset();
    }
    m_timerRecord.stop();
    m_nRecordSeconds = 0;
    if (style == FinishStyle::Closing)
        return;
    m_btnVideo->m_nState = 0;
    if (style != FinishStyle::FullScreen) {
        m_btnVideo->update();
        // Back over the picture, unless the picture has its own stamp.
        if (m_pFrameTimeDlg && !m_bShowRuler && m_session.Shown().frameTimeStrip)
            m_pFrameTimeDlg->show();
    }
}

void CQuorvelDlg::OnRecordTimer()
{
    m_nRecordSeconds.fetch_add(1);
}

// ============================================================ ruler and menus

void CQuorvelDlg::OnBnClickedRuler()
{
    if (!m_bShowRuler) {
        m_nScaleIndex = m_nFrameWidth >= 1280 ? 1 : 0;
        m_bShowRuler = 1;
        m_btnMagnification->show();
        m_btnMagnification->raise();
        if (m_pFrameTimeDlg)
            m_pFrameTimeDlg->hide();
        if (m_pCamera)
            m_pCamera->ShowPreview(false);
        m_btnRuler->m_nState = 1;
    } else {
        SwitchRulerOff();
        m_btnRuler->m_nState = 0;
    }
    m_btnRuler->update();
    if (!m_bLive)
        update();   // the paused picture with or without the ruler
}

void CQuorvelDlg::SwitchRulerOff()
{
    m_bShowRuler = 0;
    if (m_pCamera && m_bLive && !m_bRecording)
        m_pCamera->AttachPreview(LivePane());
    m_btnMagnification->hide();
    if (m_pRulerMenu)
        m_pRulerMenu->hide();
    // The last picture again, without the ruler (it is kept without it).
    if (m_bLive) {
        const cv::Mat last = LastFrameCopy();
        if (!last.empty())
            m_pVideo->Post(last);
    } else {
        update();
    }
    if (m_pFrameTimeDlg && !m_bRecording && m_session.Shown().frameTimeStrip)
        m_pFrameTimeDlg->show();
}

void CQuorvelDlg::OnMenuCommand(int id)
{
    switch (id) {
    case 3584:
    case 3585:
        m_nScaleIndex = id - 3584;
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
    if (!m_bLive)
        update();
}

void CQuorvelDlg::ChangeResolution(int w, int h)
{
    // Only a USB camera in use is reopened (the camera session decides);
    // with the Wi-Fi camera or none there is nothing to wait for.
    // Samples keep away from the window from now on. Nothing waits for
    // their acknowledgement: destroying the camera joins its streaming
    // thread, so no sample is under way after that, and a camera that
    // delivers nothing never acknowledges (the UI thread never waits on one).
    if (m_pCamera && g_bUsbCamera)
        g_bGrabPause = 1;
    Dispatch({CameraSession::Event::Resolution, {}, w, h});
    g_bGrabPause = 0;
    if (m_pCamera && !m_bLive)
        m_pCamera->ShowPreview(false);   // the paused picture stays
    m_btnResolution->SetCaptionText(w == 640 ? QStringLiteral(" 640*480 ") : QStringLiteral(" 1280*720 "));
    m_nScaleIndex = w == 640 ? 0 : 1;
    if (m_bShowRuler) {
        SwitchRulerOff();
        m_btnRuler->SetState(0);
    }
    m_btnResolution->update();
}
