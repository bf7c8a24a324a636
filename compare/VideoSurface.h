#pragma once
// The pictures the player decodes into, painted by the compare window's
// right pane as they are: the player converts and scales each frame once,
// into one of our buffers, and the pane paints that buffer (no copy).
//
// Threads: Lock/Unlock/Display are the player's callbacks on its video
// output thread; Acquire, Configure and Clear run on the UI thread. The
// buffer states are guarded by m_mutex; a buffer handed to the painter is
// never written until the painter takes a newer one.
#include <QImage>
#include <QSize>
#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

class CVideoSurface {
public:
    // UI thread, while no player uses the surface: size of every picture
    // (RV32, rows of width * 4 bytes).
    void Configure(QSize size);
    QSize Size() const { return m_size; }
    // UI thread: the newest displayed picture over its buffer (valid until
    // the next Acquire or Clear); null when none was displayed.
    QImage Acquire();
    // UI thread, while no player uses the surface: nothing to show.
    void Clear();
    bool HasPicture() const;

    // Called on the output thread after each displayed picture.
    std::function<void()> m_onDisplay;

    // The player's callbacks (opaque = this).
    static void* Lock(void* opaque, void** planes);
    static void Unlock(void* opaque, void* picture, void* const* planes);
    static void Display(void* opaque, void* picture);

    quint64 DisplayedCount() const { return m_nDisplayed.load(); }
    quint64 AcquiredCount() const { return m_nAcquired.load(); }

private:
    enum State { Free, Writing, Ready, Shown };
    static constexpr int kBuffers = 4;

    QSize m_size;                                    // UI thread, fixed while playing
    std::array<std::vector<uchar>, kBuffers> m_buf;  // sized by Configure only
    mutable std::mutex m_mutex;
    std::array<State, kBuffers> m_state{};           // guarded by m_mutex
    quint64 m_nReadyAge = 0;                         // guarded by m_mutex
    std::array<quint64, kBuffers> m_age{};           // guarded by m_mutex
    std::atomic<quint64> m_nDisplayed{0};
    std::atomic<quint64> m_nAcquired{0};
};
