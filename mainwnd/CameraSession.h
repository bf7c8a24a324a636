#pragma once
// The camera session of the main window: which camera is active (none, USB,
// Wi-Fi), whether its picture runs or is paused, the accepted USB cameras
// last listed, and what the window shows for all that. Every event goes
// through Handle(), which changes the state and returns what the window has
// to do, in order. A plain object of the UI thread: no widgets, no threads,
// no waits. The window carries the actions out and publishes State() to
// the capture side (capture/CameraState.h), m_bLive and the frame size to
// the live feed.
//
// Rules it keeps:
// - At most one camera feeds the frame path: a USB camera found while the
//   Wi-Fi camera is in use (answered or streaming) is only listed, and a
//   Wi-Fi answer that comes while a USB camera is in use is ignored.
// - A device change touches the active camera only when it was the USB
//   camera and it is no longer listed; a paused picture stays paused.
// - Every live session starts live: the Play/Pause look always says what
//   m_bLive says (Pause look while the picture runs).
// - A camera lost while recording finishes the clip first.
#include "capture/CameraState.h"
#include "capture/UsbCameraTypes.h"

#include <vector>

class CameraSession {
public:
    using Source = CameraSource;
    enum class Screen { Searching, Live, Paused, NoCamera };

    enum class Event {
        FirstScan,       // timer 14; devices = the scan
        DevicesChanged,  // a video device came or went; devices = the new scan
        UsbOpened,       // the camera of OpenUsb/ReopenUsb runs; size = its pictures'
        UsbCannotOpen,   // it did not start, or failed before its first picture
        UsbLost,         // it was delivering and stopped (unplugged, I/O error)
        WifiAnswered,    // 1054 with lParam 0
        WifiStreaming,   // 1056
        WifiGone,        // 1054 with lParam 1: not reachable, or no longer
        Retry,           // 1022
        BackToSearching, // 1057
        PlayPause,       // 1004, or a camera's own shutter button
        Resolution,      // 3586 / 3587; size = the one chosen
        PictureSize,     // the active camera's pictures have this size
        StreamStalled,   // no Wi-Fi picture for a while
        StreamResumed,   // pictures again
        Close,           // the window ends
    };

    enum class Action {
        FinishRecording, // before anything that takes the picture away
        CloseUsb,
        OpenUsb,         // Devices().front(), null size; answer UsbOpened / UsbCannotOpen
        ReopenUsb,       // the same at RequestedSize()
        StartWifiLink,   // the frame and button threads (State() says Wi-Fi)
        StopWifiLink,
        StartProbe,      // a running probe keeps running
        Freeze,          // pause: keep the next picture, hide the preview
        Resume,          // the picture runs again on the video area
        Arrange,         // lay the video area out for FrameSize()
        InitFailBox,     // the "cannot open" message
    };

    struct Input {
        Event event;
        std::vector<CameraEntry> devices = {};
        int width = 0;
        int height = 0;
    };

    // What the window shows.
    struct View {
        Screen screen = Screen::Searching;
        bool captureControls = false;  // 1011 and the live buttons
        bool animation = true;         // 1013, playing only while shown
        bool noCamera = false;         // 1023, 1096 and Retry 1022
        int playLook = 0;              // m_nState of 1004: 1 = Pause look, the picture runs
        bool frameTimeStrip = false;   // not over the Wi-Fi picture, which has its own stamp
        bool streamNotice = false;     // "no picture" over the live Wi-Fi picture
        bool operator==(const View&) const = default;
    };

    std::vector<Action> Handle(const Input& in);

    Source ActiveSource() const { return m_source; }
    Screen CurrentScreen() const { return m_screen; }
    View Shown() const;
    // What the capture side reads.
    CameraState State() const { return CameraState{m_source}; }
    int UsbFlag() const { return m_source == Source::Usb ? 1 : 0; }
    int WifiFlag() const { return m_source == Source::Wifi ? 1 : 0; }
    int LiveFlag() const { return m_screen == Screen::Paused ? 0 : 1; }
    const std::vector<CameraEntry>& Devices() const { return m_devices; }
    // The device the open USB camera was made from (empty when none).
    const QString& UsbDevice() const { return m_usbDevice; }
    int FrameWidth() const { return m_frameWidth; }
    int FrameHeight() const { return m_frameHeight; }
    CaptureSize RequestedSize() const { return m_requested; }
    bool HasRequestedSize() const { return m_bRequested; }

    static const char* Name(Source s);
    static const char* Name(Screen s);
    static const char* Name(Event e);
    static const char* Name(Action a);

private:
    std::vector<Action> Step(const Input& in);
    void LogChange(Source source, Screen screen, const QString& device, bool stalled);
    void OpenFirstDevice(std::vector<Action>& out);
    void LoseCamera(Screen next, std::vector<Action>& out, bool search = true);
    bool Listed(const QString& displayName) const;
    bool SetFrameSize(int w, int h);

    Source m_source = Source::None;
    Screen m_screen = Screen::Searching;
    bool m_bStalled = false;
    bool m_bOpening = false;        // OpenUsb/ReopenUsb asked, no answer yet
    std::vector<CameraEntry> m_devices;
    QString m_usbDevice;
    int m_frameWidth = 1280;
    int m_frameHeight = 720;
    CaptureSize m_requested;
    bool m_bRequested = false;      // a resolution was chosen for the USB camera
    bool m_bLost = false;           // a camera was lost and none has come back yet (for the log)
};
