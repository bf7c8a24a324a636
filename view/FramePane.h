#pragma once
// The video pane (control 1011, and the compare window's live pane 1016).
// Capture threads never paint: they Post the finished picture into the
// pane's one-slot mailbox (the latest wins, an older one not yet painted is
// dropped) and the pane repaints on the UI thread. The picture is stretched
// over the whole client rectangle, or, with the aspect kept, centred in it
// with black beside; with no picture the pane is black.
#include <QImage>
#include <QMutex>
#include <QWidget>
#include <atomic>
#include <vector>

namespace cv { class Mat; }

class FramePane : public QWidget {
    Q_OBJECT
public:
    explicit FramePane(QWidget* parent = nullptr);
    ~FramePane() override;

    // Any thread. The image is kept as given (QImage is shared; detach
    // before changing it afterwards).
    void Post(const QImage& image);
    // Any thread. Copies a CV_8UC3 BGR (or CV_8UC1 / CV_8UC4) frame, scaled
    // to the pane's size on the calling thread.
    void Post(const cv::Mat& frame);
    // The same, when only the top changedRows rows of frame may differ from
    // what ScaleAhead saw of it: the rows scaled ahead are kept.
    void Post(const cv::Mat& frame, int changedRows);
    // Scaling while a picture is still arriving from the bottom up (the
    // Wi-Fi camera's turned decode), on the thread that will Post it: rows
    // [readyFrom, rows) of frame are final. readyFrom == frame.rows starts a
    // picture; its top keepRows rows (given then, ignored after) are left
    // until Post, as the frame path may still draw on them. A picture that does not suit (size, type) is ignored.
    void ScaleAhead(const cv::Mat& frame, int readyFrom, int keepRows);
    // A picture that starts without ScaleAhead: what an earlier picture in
    // the same buffer left scaled (one that was never posted) is dropped.
    void DropAhead();
    // Any thread: back to black.
    void Clear();

    // Pictures keep their aspect ratio, centred in the pane (the compare
    // window, where the shape of a loop is what is compared).
    void SetKeepAspect(bool keep) { m_bKeepAspect.store(keep); }
    bool KeepsAspect() const { return m_bKeepAspect.load(); }
    // Where a picture of that size is shown in a pane of that size: the
    // largest centred rectangle of its aspect ratio.
    static QRect FitRect(QSize picture, QSize pane);
    // Where the picture posted last is shown now (the whole pane without
    // one, or when the aspect is not kept). UI thread.
    QRect PictureRect() const;

    // The picture painted next (or last), at the size it is shown; null when
    // none. Any thread.
    QImage Latest() const;
    // The size of that picture as it was posted, before it was scaled.
    QSize PostedSize() const;
    // Latency: a capture thread marks when its sample arrived (steady clock,
    // ns; 0 for none) before it runs the frame path; a picture posted on that
    // thread carries the mark, and painting it records arrival-to-screen.
    static qint64 Now();
    static void MarkArrival(qint64 ns);
    // The latest arrival-to-screen times in ms (at most 2048), oldest first.
    std::vector<double> LatencyMs() const;

    // Pictures posted so far / dropped unpainted because a newer came first.
    quint64 PostCount() const { return m_nPosted.load(); }
    quint64 DropCount() const { return m_nDropped.load(); }
    // Client size, readable from capture threads (kept up to date on resize).
    QSize SafeSize() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void RequestRepaint();
    void Publish(const QImage& image, QSize postedSize, qint64 arrival = 0);

    // The picture being scaled ahead: frame rows at or below m_nAheadFrom
    // are in m_ahead's rows [m_nAheadDone, height).
    QSize TargetSize(const cv::Mat& frame) const;
    QImage TargetImage(QSize target);
    bool AheadIsFor(const cv::Mat& frame) const;   // under m_aheadMutex
    bool TakeAhead(const cv::Mat& frame, int changedRows, QImage& img);
    QMutex m_aheadMutex;                // guards the m_ahead* members; taken before m_mutex, never after
    QImage m_ahead;
    const unsigned char* m_pAheadSource = nullptr;   // the frame's pixels, only compared
    int m_nAheadWidth = 0, m_nAheadHeight = 0;
    size_t m_nAheadStride = 0;
    int m_nAheadKeep = 0;
    int m_nAheadDone = 0;
    bool m_bAheadOpen = false;

    mutable QMutex m_mutex;             // guards the slot, the spare and the posted size
    QImage m_slot;
    QImage m_spare;                     // the previous picture, for its buffer
    QSize m_postedSize;                 // of m_slot before scaling
    qint64 m_nSlotArrival = 0;          // of m_slot's sample; 0 when unknown
    std::vector<float> m_latency;       // ring of arrival-to-screen ms (guarded by m_mutex)
    size_t m_nLatencyNext = 0;          // under m_mutex
    bool m_bFresh = false;              // the slot holds a picture not painted yet
    std::atomic<bool> m_bRepaintQueued{false};
    std::atomic<quint64> m_nPosted{0};
    std::atomic<quint64> m_nDropped{0};
    std::atomic<int> m_nWidth{0};
    std::atomic<int> m_nHeight{0};
    std::atomic<bool> m_bKeepAspect{false};
};
