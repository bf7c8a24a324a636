// Snapshots and clip recording.
#include "livefeed/LiveFeed.h"

#include "capture/FrameImage.h"
#include "capture/MediaFile.h"
#include "capture/UsbCamera.h"
#include "compare/CompareDlg.h"
#include "livefeed/Snapshot.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

namespace {
// A failure stays long enough to be read.
constexpr int kFailureNoticeMs = 5000;

bool OnUiThread(const QObject* o)
{
    return QThread::currentThread() == o->thread();
}

qint64 NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

// ============================================================ snapshots

LiveFeed::SnapAnswer LiveFeed::Snap()
{
    if (!m_bLive && !m_bFreezeRequest) {
        // Paused: the picture on the screen is there to take now.
        m_bSnapRequest = 0;
        ServeSnapshot(nullptr, 0, 0);
        return SnapAnswer::Stored;
    }
    const qint64 last = m_nLastSampleNs.load();
    if (last == 0 || NowNs() - last >= qint64(m_nSnapWaitMs) * 1000000) {
        // Nothing on screen is current: a later picture would be another moment.
        m_bSnapRequest = 0;
        RefuseSnapshot();
        return SnapAnswer::Refused;
    }
    if (!m_bSnapRequest.exchange(1)) {
        m_snapDeadline.setSingleShot(true);
        m_snapDeadline.start(m_nSnapWaitMs);
    }
    return SnapAnswer::Asked;
}

void LiveFeed::RefuseSnapshot()
{
    if (!m_bClosing)
        emit status(media::SnapshotNoPictureText(), kFailureNoticeMs);
}

void LiveFeed::TakeSnapshot(cv::Mat* picture, int captureWidth, int captureHeight)
{
    if (m_bSnapRequest.exchange(0))
        ServeSnapshot(picture, captureWidth, captureHeight);
    ProcessFrame(nullptr);
}

void LiveFeed::ServeSnapshot(cv::Mat* picture, int captureWidth, int captureHeight)
{
    // The picture's moment: before the copies and the ruler drawn below.
    const QDateTime taken = QDateTime::currentDateTime();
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
    if (pic.empty())
        return;
    // The compare window draws no ruler; the main pane's is the scale bar.
    if (m_bShowRuler && !m_bCompareLive)
        DrawRuler(pic);
    StoreSnapshot(pic, taken);
}

void LiveFeed::StoreSnapshot(cv::Mat& pic, const QDateTime& now)
{
    // One reading of the clock for the stamp and the name.
    // The finger of the moment goes with this picture, whatever is named later.
    const exam::Finger finger = Finger();
    snapshot::StampSnapshot(pic, now, pic.cols, pic.rows, finger);   // sized by the picture itself
    const QString base = snapshot::SnapshotBaseName(now);
    const QString folder = m_strImageFolder;
    auto result = std::make_shared<media::SaveResult>();
    auto done = [this, result, finger, now] {
        const media::SaveResult& r = *result;
        SnapshotDone(r.ok ? media::SnapshotSavedText(r.path) : media::SnapshotFailedText(r.path, r.error), r.ok,
                     r.path, finger, now);
    };

    if (m_bCompareLive) {
        // What the compare window shows is stored: it is drawn on the UI
        // thread, written on the disk worker (the stamped camera picture only
        // when the window went meanwhile).
        QMetaObject::invokeMethod(this, [this, folder, base, pic, result, done] {
            if (m_bClosing)
                return;
            const QByteArray shown = m_pCompareWnd ? m_pCompareWnd->SnapshotBytes() : QByteArray();
            m_disk.Post([folder, base, pic, shown, result] {
                *result = shown.isEmpty() ? media::SaveBmpUnique(folder, base, pic)
                                          : media::SaveUnique(folder, base, QStringLiteral("bmp"), shown);
            }, done);
        }, Qt::QueuedConnection);
        return;
    }
    // The camera's buffer goes back to it when this returns.
    m_disk.Post([folder, base, pic = pic.clone(), result] {
        // A customer folder removed meanwhile is made again; one that became
        // a file, or cannot be written, is reported.
        if (folder.isEmpty()) {
            result->path = base + QStringLiteral(".bmp");
            result->error = QString::fromLocal8Bit(strerror(ENOENT));
            return;
        }
        if (!QFileInfo::exists(folder))
            QDir().mkpath(folder);
        *result = media::SaveBmpUnique(folder, base, pic);
    }, done);
}

void LiveFeed::NoteSample()
{
    m_nLastSampleNs = NowNs();
    m_nSamples.fetch_add(1);
}

void LiveFeed::SnapshotDone(const QString& text, bool ok, const QString& path, exam::Finger finger,
                            const QDateTime& taken)
{
    if (m_bClosing)
        return;
    if (ok) {
        m_strSnapName = QFileInfo(path).fileName();
        m_strLastImagePath = path;
        m_snapshotTime = taken;
    }
    m_snapshotFinger = finger;
    emit snapshotStored(text, ok, path);
}

void LiveFeed::SetFinger(exam::Finger f)
{
    if (Finger() == f)
        return;
    m_nFinger = int(f);
    emit fingerChanged(f);
}

// ============================================================ recording

bool LiveFeed::StartRecording()
{
    if (m_bRecording)
        return false;
    const QDateTime now = QDateTime::currentDateTime();
    const QString base = snapshot::ClipBaseName(now);
    if (m_strVideoFolder.isEmpty()) {
        emit status(media::ClipFailedText(base + QStringLiteral(".avi"), QString::fromLocal8Bit(strerror(ENOENT))),
                    kFailureNoticeMs);
        return false;
    }
    if (!QFileInfo::exists(m_strVideoFolder))
        QDir().mkpath(m_strVideoFolder);

    // The Wi-Fi camera's pictures have a size of their own: declare that.
    int w = m_nFrameWidth, h = m_nFrameHeight;
    if (m_camera->Get().Wifi()) {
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
        emit status(media::ClipFailedText(path, enc->ErrorText()), kFailureNoticeMs);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_encoderMutex);
        m_pEncoder = std::move(enc);
    }
    m_strClipPath = path;
    m_clipFinger = Finger();
    m_nRecordSeconds = 0;
    m_bRecording = 1;
    m_timerRecord.start(1000);
    HidePreview();
    emit recordingStarted();
    return true;
}

CEncoder* LiveFeed::RunningEncoder()
{
    std::lock_guard<std::mutex> lock(m_encoderMutex);
    return m_pEncoder.get();
}

void LiveFeed::FeedEncoder(const cv::Mat& frame)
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
        FinishRecording();
}

void LiveFeed::FinishRecording(FinishStyle style)
{
    // Exactly one caller ends a recording.
    if (!m_bRecording.exchange(0))
        return;
    if (!OnUiThread(this)) {
        // The frame thread (the count limit): no new frame reaches the
        // encoder from now on; the clip is ended on the UI thread.
        m_nRecordSeconds = 0;
        QMetaObject::invokeMethod(this, [this, style] { EndRecording(style); }, Qt::QueuedConnection);
        return;
    }
    EndRecording(style);
}

void LiveFeed::EndRecording(FinishStyle style)
{
    // The preview comes back unless the frame path still draws (ruler,
    // paused picture).
    if (style != FinishStyle::Closing && m_pCamera && m_bLive && !m_bShowRuler)
        m_pCamera->AttachPreview(LivePane());
    // A frame being handed over holds this lock: once it is ours, none is.
    std::shared_ptr<CEncoder> enc;
    {
        std::lock_guard<std::mutex> lock(m_encoderMutex);
        enc = std::move(m_pEncoder);
    }
    m_timerRecord.stop();
    m_nRecordSeconds = 0;
    if (enc) {
        // The last frames, the index and the header are written, and the
        // file synced, on the disk worker.
        auto rc = std::make_shared<int>(0);
        const bool report = style != FinishStyle::Closing;
        m_disk.Post([enc, rc] { *rc = enc->Close(); }, [this, enc, rc, report] {
            m_strClipPath = enc->Path();   // a rescued clip is elsewhere
            if (!report || m_bClosing)
                return;
            // a clip cut short by a failure (a full disk) is saved up to it, and says so
            emit status(*rc != 0 ? media::ClipEndText(enc->Path(), *rc, enc->FramesWritten(), enc->ErrorText(),
                                                      enc->Rescued())
                                 : media::ClipSavedText(enc->Path()),
                        kFailureNoticeMs);
            emit clipFinished(enc->Path(), *rc == 0);
            if (*rc == 0)
                emit clipStored(enc->Path());
        });
        if (style == FinishStyle::Closing)
            m_disk.Drain(kExitDrainMs);   // the process ends next: the clip is finished first
    }
    if (!m_bClosing)
        emit recordingEnded(style);
}
