// The frame path: runs on the thread that delivers the frame.
#include "mainwnd/QuorvelDlg.h"

#include "app/QuorvelApp.h"
#include "capture/FramePane.h"
#include "compare/FrameTimeDlg.h"
#include "mainwnd/FrameOverlay.h"
#include "widgets/GdipButton.h"
#include "widgets/MenuEx.h"

#include <QDateTime>
#include <chrono>
#include <ctime>

namespace {

double MonotonicSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The stamp of the current second. The local time is worked out once per
// second: each QDateTime::currentDateTime() checks the time zone file again.
QString StampOfThisSecond()
{
    thread_local qint64 second = -1;
    thread_local QString text;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (qint64(now.tv_sec) != second) {
        second = qint64(now.tv_sec);
        text = overlay::FormatTimeStamp(QDateTime::fromSecsSinceEpoch(second));
    }
    return text;
}

}  // namespace

bool CQuorvelDlg::WantsFrame()
{
    return m_bestFrame.Due(MonotonicSeconds());
}

void CQuorvelDlg::OfferFrame(const cv::Mat& frame)
{
    if (m_bLive && !m_bClosing)
        m_bestFrame.Offer(frame, MonotonicSeconds());
}

cv::Mat CQuorvelDlg::SharperRecentFrame(const cv::Mat& current)
{
    return m_bestFrame.Instead(current, MonotonicSeconds());
}

void CQuorvelDlg::ProcessFrame(cv::Mat* frame)
{
    // The Wi-Fi camera's frames, clean, for the sharpest recent one.
    if (frame && !frame->empty() && WantsFrame())
        OfferFrame(*frame);
    // The Wi-Fi camera's pictures come only here: they serve a snapshot as
    // the USB camera's samples do (not while a clip or the ruler takes them).
    if (frame && m_bSnapRequest && g_bWifiCamera && !g_bUsbCamera && !m_bRecording && !m_bShowRuler &&
        !m_bClosing && !frame->empty() && frame->type() == CV_8UC3) {
        cv::Mat picture = m_bLive ? frame->clone() : cv::Mat();
        TakeSnapshot(m_bLive ? &picture : nullptr, frame->cols, frame->rows);
    }
    if (!m_bLive || m_bClosing)
        return;
    const QString stamp = StampOfThisSecond();
    // The clock strip lies over the picture's own stamp, so it shows the same
    // time with every frame too: a camera that delivers only frames (the
    // Wi-Fi one) would otherwise leave an empty strip over its stamp.
    RefreshClock(stamp);
    if (!frame || frame->empty() || frame->type() != CV_8UC3)
        return;
    // The video area follows the pictures' own aspect (a 4:3 Wi-Fi stream
    // gets a 4:3 area): one request per new size, settled on the UI thread.
    const quint64 size = (quint64(quint32(frame->cols)) << 32) | quint32(frame->rows);
    if ((frame->cols != m_nFrameWidth || frame->rows != m_nFrameHeight) &&
        m_nReportedSize.exchange(size) != size) {
        const int w = frame->cols, h = frame->rows;
        QMetaObject::invokeMethod(this, [this, w, h] {
            if (!m_bClosing)
                OnPictureSize(w, h);
        }, Qt::QueuedConnection);
    }

    overlay::StampTime(*frame, stamp, m_nFrameWidth, m_nFrameHeight);

    // The clip gets the stamped frame, without the marks drawn after it.
    if (m_bRecording) {
        FeedEncoder(*frame);
        overlay::DrawRecordingMarks(*frame, m_nRecordSeconds, m_nFrameWidth, m_nFrameHeight);
    }

    // Compare mode: the left pane of the compare window, without the ruler.
    if (g_bCompareLive && ShowInCompareWindow(*frame))
        return;

    // The last picture is kept without the ruler: a paused picture draws
    // the ruler of the moment, and switching it off shows the clean one.
    const bool ruler = m_bShowRuler != 0;
    // Nothing draws on the frame after this without the ruler, so it is
    // kept by reference (the camera decodes the next picture elsewhere).
    KeepLastFrame(*frame, !ruler);
    if (ruler)
        DrawRuler(*frame);
    // Without the ruler only the stamp rows changed since the rows came in.
    m_pVideo->Post(*frame, ruler ? frame->rows : overlay::MarkRows(frame->cols, frame->rows, m_nFrameWidth,
                                                                   m_nFrameHeight));
    if (ruler)
        QueueRulerRepaint();
}

void CQuorvelDlg::FrameRowsReady(const cv::Mat& frame, int readyFrom)
{
    if (!m_pVideo)
        return;
    // Decided once per picture, for what ProcessFrame would show in the main
    // pane; a flag that changes meanwhile makes the post scale it all.
    int keep = 0;
    if (readyFrom >= frame.rows) {
        m_bScalingAhead = m_bLive && !m_bClosing && !m_bShowRuler && !g_bCompareLive;
        if (!m_bScalingAhead) {
            m_pVideo->DropAhead();
            return;
        }
        keep = overlay::MarkRows(frame.cols, frame.rows, m_nFrameWidth, m_nFrameHeight);
    } else if (!m_bScalingAhead) {
        return;
    }
    m_pVideo->ScaleAhead(frame, readyFrom, keep);
}

void CQuorvelDlg::RefreshClock(const QString& stamp)
{
    // One text per second reaches the UI thread.
    {
        std::lock_guard<std::mutex> lock(m_clockMutex);
        if (stamp == m_strLastClock)
            return;
        m_strLastClock = stamp;
    }
    if (m_pFrameTimeDlg)
        m_pFrameTimeDlg->SetClockText(stamp);
}

void CQuorvelDlg::QueueRulerRepaint()
{
    // 1027 and the ruler menu lie over the picture; one queued repaint at a time.
    if (m_bRulerRepaintQueued.exchange(true))
        return;
    QMetaObject::invokeMethod(this, [this] {
        m_bRulerRepaintQueued = false;
        if (m_btnMagnification)
            m_btnMagnification->update();
        if (m_pRulerMenu && m_pRulerMenu->isVisible())
            m_pRulerMenu->update();
    }, Qt::QueuedConnection);
}

void CQuorvelDlg::StoreFrozenFrame(const cv::Mat& frame)
{
    if (frame.empty() || frame.type() != CV_8UC3)
        return;
    KeepLastFrame(frame, false);
    // The paused screen is painted from m_pLastFrame.
    QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
}

void CQuorvelDlg::KeepLastFrame(const cv::Mat& frame, bool share)
{
    std::lock_guard<std::mutex> lock(m_lastFrameMutex);
    if (share) {
        m_pLastFrame = frame;
    } else {
        // never written through while another holder may read it
        const bool own = m_pLastFrame.u && m_pLastFrame.u->refcount == 1;
        if (!own || m_pLastFrame.size() != frame.size() || m_pLastFrame.type() != CV_8UC3) {
            m_pLastFrame.release();
            m_pLastFrame.create(frame.size(), CV_8UC3);
        }
        frame.copyTo(m_pLastFrame);
    }
    ++m_nLastFrameGen;
}
