#pragma once
// The pictures the player decodes, painted by the compare window's right
// pane as they are, each converted once.
//
// When the clip's pictures are planar YUV (motion JPEG is), the player
// hands them over in their own chroma and size: it then needs no converter
// of its own, so a picture it shows again (slowed playback shows each one
// twice or more) costs it only a copy, and Display recognises the repeat by
// its bytes and converts nothing. Each new picture is converted and scaled
// in one pass to the largest size of the clip's own aspect ratio that fits
// the pane, into one of our RGB32 buffers, which the pane paints as it is.
// Other chromas are converted and scaled by the player into those buffers
// directly (every display converts then).
//
// Threads: Setup/Lock/Unlock/Display are the player's callbacks on its video
// output thread; Acquire, Configure and Clear run on the UI thread. The
// buffers, their size and states are guarded by m_mutex; a buffer handed to
// the painter is never written until the painter takes a newer one, and
// Setup runs before the player's first picture, after Clear. The scaler is
// the output thread's alone (made in Display).
#include <QImage>
#include <QSize>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct SwsContext;

class CVideoSurface {
public:
    CVideoSurface();
    ~CVideoSurface();
    CVideoSurface(const CVideoSurface&) = delete;
    CVideoSurface& operator=(const CVideoSurface&) = delete;

    // UI thread, while no player uses the surface: the pane the pictures
    // must fit (RV32, rows of width * 4 bytes). Until the player's Setup the
    // pictures are of that size.
    void Configure(QSize size);
    // UI thread, before the player starts: the clip's picture size when
    // known (the player may announce its buffer's rounded-up lines).
    void SetSourceSize(QSize size);
    // The size of the pictures: the pane's, or the clip's fitted into it.
    QSize Size() const;
    // UI thread: the newest displayed picture over its buffer (valid until
    // the next Acquire or Clear); null when none was displayed.
    QImage Acquire();
    // UI thread, while no player uses the surface: nothing to show.
    void Clear();
    bool HasPicture() const;

    // Called on the output thread after each displayed picture that is new.
    std::function<void()> m_onDisplay;

    // The player's callbacks (opaque = this). Setup is given the clip's
    // chroma and size and answers what the player delivers.
    static unsigned Setup(void** opaque, char* chroma, unsigned* width, unsigned* height, unsigned* pitches,
                          unsigned* lines);
    static void Cleanup(void* opaque);
    static void* Lock(void* opaque, void** planes);
    static void Unlock(void* opaque, void* picture, void* const* planes);
    static void Display(void* opaque, void* picture);

    // Pictures the player displayed (repeats included), the pane took, were
    // converted to the pane's size here, and were the same as the one
    // before (shown again by the player, not converted).
    quint64 DisplayedCount() const { return m_nDisplayed.load(); }
    quint64 AcquiredCount() const { return m_nAcquired.load(); }
    quint64 ConvertedCount() const { return m_nConverted.load(); }
    quint64 RepeatCount() const { return m_nRepeats.load(); }
    // Whether the player delivers its own chroma, converted here (set by Setup).
    bool ConvertsHere() const { return m_bConvert.load(); }

private:
    enum State { Free, Writing, Ready, Shown };
    static constexpr int kBuffers = 4;
    // The player's pictures in its own chroma: the one being written, the
    // last one converted (kept to recognise a repeat), and a spare.
    static constexpr int kSources = 3;
    static constexpr intptr_t kSourceTag = 0x100;

    struct SourceLayout {
        int format = -1;              // AVPixelFormat; -1: the player converts
        bool fullRange = false;
        QSize size;                   // the clip's picture
        int planes = 0;
        std::array<size_t, 3> offset{}, pitch{};
        size_t bytes = 0;
    };

    void Allocate(QSize size);                       // under m_mutex
    int TakeOutput();                                // under m_mutex: a buffer to write, marked Writing
    void Publish(int i);                             // under m_mutex: buffer i is the newest picture
    bool ConvertSource(int source, int out);         // output thread, no lock held
    mutable std::mutex m_mutex;
    QSize m_bounds;                                  // guarded by m_mutex: the pane
    QSize m_source;                                  // guarded by m_mutex: the clip's size, if known
    QSize m_size;                                    // guarded by m_mutex
    std::array<std::vector<uchar>, kBuffers> m_buf;  // guarded by m_mutex, sized by Configure and Setup
    std::array<State, kBuffers> m_state{};           // guarded by m_mutex
    quint64 m_nReadyAge = 0;                         // guarded by m_mutex
    std::array<quint64, kBuffers> m_age{};           // guarded by m_mutex
    std::array<std::vector<uchar>, kSources> m_src;  // guarded by m_mutex (a Writing one: the player's)
    std::array<State, kSources> m_srcState{};        // guarded by m_mutex: Free, Writing or Shown (= last)
    int m_nLastSource = -1;                          // guarded by m_mutex
    SourceLayout m_layout;                           // guarded by m_mutex (written by Setup)
    SwsContext* m_pScaler = nullptr;                 // output thread only; freed by the destructor
    std::atomic<bool> m_bConvert{false};
    std::atomic<quint64> m_nDisplayed{0};
    std::atomic<quint64> m_nAcquired{0};
    std::atomic<quint64> m_nConverted{0};
    std::atomic<quint64> m_nRepeats{0};
};
