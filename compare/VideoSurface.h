#pragma once
// The pictures the player decodes into, painted by the compare window's
// right pane as they are: the player converts and scales each frame once,
// into one of our buffers, and the pane paints that buffer (no copy).
//
// The player scales each picture to the largest size of the clip's own
// aspect ratio that fits the pane (Setup), so the pane paints it centred,
// undistorted.
//
// Threads: Setup/Lock/Unlock/Display are the player's callbacks on its video
// output thread; Acquire, Configure and Clear run on the UI thread. The
// buffers, their size and states are guarded by m_mutex; a buffer handed to
// the painter is never written until the painter takes a newer one, and
// Setup runs before the player's first picture, after Clear.
#include <QImage>
#include <QSize>
#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

class CVideoSurface {
public:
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

    // Called on the output thread after each displayed picture.
    std::function<void()> m_onDisplay;

    // The player's callbacks (opaque = this). Setup is given the clip's
    // size and answers the size the player scales to.
    static unsigned Setup(void** opaque, char* chroma, unsigned* width, unsigned* height, unsigned* pitches,
                          unsigned* lines);
    static void Cleanup(void* opaque);
    static void* Lock(void* opaque, void** planes);
    static void Unlock(void* opaque, void* picture, void* const* planes);
    static void Display(void* opaque, void* picture);

    quint64 DisplayedCount() const { return m_nDisplayed.load(); }
    quint64 AcquiredCount() const { return m_nAcquired.load(); }

private:
    enum State { Free, Writing, Ready, Shown };
    static constexpr int kBuffers = 4;

    void Allocate(QSize size);                       // under m_mutex
    mutable std::mutex m_mutex;
    QSize m_bounds;                                  // guarded by m_mutex: the pane
    QSize m_source;                                  // guarded by m_mutex: the clip's size, if known
    QSize m_size;                                    // guarded by m_mutex
    std::array<std::vector<uchar>, kBuffers> m_buf;  // guarded by m_mutex, sized by Configure and Setup
    std::array<State, kBuffers> m_state{};           // guarded by m_mutex
    quint64 m_nReadyAge = 0;                         // guarded by m_mutex
    std::array<quint64, kBuffers> m_age{};           // guarded by m_mutex
    std::atomic<quint64> m_nDisplayed{0};
    std::atomic<quint64> m_nAcquired{0};
};
