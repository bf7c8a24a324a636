#pragma once
// Animated picture control: shows a still picture or plays a GIF. The GIF is
// taken apart by our own block parser (GifParser); each frame is decoded once,
// at load time, by Qt's GIF reader from a stand-alone one-frame GIF. A drawing
// thread of the control's own composes the frames into an off-screen image
// and asks the control for a repaint with a queued call; it never touches the
// widget. The shown off-screen image is guarded by one mutex held only for a
// copy.
#include <QColor>
#include <QImage>
#include <QSize>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// One frame of an animation.
struct AnimFrame {
    QImage pPicture;     // the frame's pixels, cx x cy
    int cx = 0, cy = 0;  // from the image descriptor
    int x = 0, y = 0;
    int nDelay = -1;     // hundredths of a second, -1 without a graphic control extension
    int nDisposal = 0;
};

// The composition rules of the drawing thread, separate from the thread so
// that they can be stepped one frame at a time.
class CGifAnimator {
public:
    CGifAnimator(std::vector<AnimFrame> frames, QImage canvas, QColor background, int frame);

    // Disposal step for frame `index`: 2 clears its rectangle to the
    // background, 3 puts back the area saved before it was drawn.
    void ApplyDisposal(int index);
    // Draws the current frame (saving the area under it first when its
    // disposal is 3). False when there is nothing to draw.
    bool RenderCurrent();
    // Next frame; after the last one the whole picture is cleared to the
    // background before frame 0 comes again.
    void Advance();

    const QImage& Canvas() const { return m_canvas; }
    int Frame() const { return m_nFrame; }
    int FrameCount() const { return int(m_frames.size()); }
    const AnimFrame& Current() const { return m_frames[size_t(m_nFrame)]; }

private:
    std::vector<AnimFrame> m_frames;
    QImage m_canvas;
    QImage m_save;        // the area under a frame with disposal 3
    QColor m_crBackground;
    int m_nFrame = 0;
};

class CPictureEx : public QWidget {
    Q_OBJECT
public:
    explicit CPictureEx(QWidget* parent = nullptr);
    ~CPictureEx() override;

    // res::Load(id, type) and LoadFromMemory; false for a missing resource.
    bool LoadFromResource(int resourceId, const char* resourceType = "GIF");
    // A GIF ("GIF87a"/"GIF89a") with more than one graphic block becomes an
    // animation; anything else Qt can read becomes one still picture. The
    // control is resized to the picture. False, with nothing shown, for data
    // that neither parses nor decodes.
    bool LoadFromMemory(const QByteArray& data);
    bool Play();
    void StopAnimation();
    void Stop() { StopAnimation(); }
    void UnloadPicture();

    // State for the owner and tests.
    bool IsReady() const { return m_bReady; }
    bool IsGif() const { return m_bGif; }
    bool IsPlaying() const { return m_hAnimThread.joinable(); }
    QSize PictureSize() const { return m_sizePicture; }
    QColor BackgroundColour() const { return m_crBackground; }
    int FrameIndex() const;
    const std::vector<AnimFrame>& Frames() const { return m_frames; }
    QImage StillPicture() const { return m_pPicture; }
    // A copy of the off-screen picture as it would be painted now.
    QImage Snapshot() const;
    // Repaint requests the drawing thread has posted (coalesced).
    int RepaintRequests() const { return m_pShared->nRepaintRequests.load(); }

    // Pictures beyond these are refused (the control is a 400 x 300 picture;
    // the limits keep hostile files from claiming gigabytes).
    static constexpr int kMaxPictureSide = 4096;
    static constexpr int kMaxFrames = 1000;
    static constexpr long long kMaxFramePixels = 64LL * 1024 * 1024;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    // What the drawing thread shares with the control. The thread holds its
    // own reference, so a thread that outlives a stop time-out never reads
    // freed memory.
    struct Shared {
        std::mutex mutex;               // stop flag, done flag, owner
        std::condition_variable cv;
        bool bStopRequested = false;
        bool bDone = false;
        CPictureEx* pOwner = nullptr;   // cleared before the control lets a thread go
        std::atomic<bool> bRepaintPending{false};
        std::atomic<int> nFrame{0};
        std::atomic<int> nRepaintRequests{0};
        mutable std::mutex canvasMutex; // held only to copy the image in or out
        QImage canvas;
    };

    bool PrepareCanvas(QSize size);
    void RequestRepaint();
    static void AnimationThread(std::shared_ptr<Shared> shared, CGifAnimator animator);
    void SetCanvas(const QImage& image);

    QSize m_sizePicture;
    QColor m_crBackground = Qt::white;
    int m_nFrame = 0;
    int m_nDataSize = 0;
    int m_nOffset = 0;
    int m_nGlobalTableSize = 0;
    bool m_bGif = false;
    bool m_bReady = false;
    std::thread m_hAnimThread;
    std::shared_ptr<Shared> m_pShared;
    QImage m_pPicture;
    std::vector<AnimFrame> m_frames;
};
