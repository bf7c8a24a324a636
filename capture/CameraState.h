#pragma once
// Which camera the camera session has in use, as the capture threads see it.
// The session's owner (the main window, on the UI thread) publishes a new
// value whole after every transition; the USB sample path, the Wi-Fi link
// threads and the frame path read it. Nothing else writes it.
#include <atomic>
#include <cstdint>
#include <memory>

enum class CameraSource : std::uint8_t { None, Usb, Wifi };

struct CameraState {
    CameraSource source = CameraSource::None;

    bool Usb() const { return source == CameraSource::Usb; }
    bool Wifi() const { return source == CameraSource::Wifi; }
    bool Any() const { return source != CameraSource::None; }
    bool operator==(const CameraState&) const = default;
};

// One published value, read lock-free by any thread. Shared by the window
// and the threads it starts, so a link thread that outlives the window
// still reads a valid board (it then sees the last value, or None).
class CameraStateBoard {
public:
    CameraState Get() const { return m_state.load(std::memory_order_acquire); }
    void Publish(CameraState s) { m_state.store(s, std::memory_order_release); }

private:
    std::atomic<CameraState> m_state{CameraState{}};   // the one guard: it is atomic
    static_assert(std::atomic<CameraState>::is_always_lock_free);
};

using CameraStateRef = std::shared_ptr<const CameraStateBoard>;
