#pragma once
// What the USB camera's sample path needs from its host. The live feed
// (livefeed/LiveFeed.h) implements it; the camera only ever talks to the
// host given to CreateCamera (or StartDeviceWatch).
//
// Threads: the Is*/Clear*/ProcessFrame/StoreFrozenFrame/TakeSnapshot calls
// come on GStreamer's streaming thread, one sample at a time; they must not
// touch widgets (post to a FramePane instead), must never wait for the UI
// thread (destroying the camera on the UI thread waits for a running
// sample), and the flags behind them should be std::atomic. OnShutterButton,
// OnCameraDeviceChange and OnCaptureError are always delivered on the UI
// thread (queued).
#include "capture/UsbCameraTypes.h"

#include <QString>

namespace cv { class Mat; }

class CaptureHost {
public:
    virtual ~CaptureHost() = default;

    // --- read on the streaming thread for every sample -------------------
    // m_bFreezeRequest: a pause was just requested; the camera then decodes
    // the sample, hands it to StoreFrozenFrame, hides its preview and calls
    // ClearFreezeRequest.
    virtual bool IsFreezeRequested() = 0;
    virtual void ClearFreezeRequest() = 0;
    // Copy the frame into m_pLastFrame (reallocated when the size differs),
    // under the lock that guards m_pLastFrame. Do not keep the reference.
    virtual void StoreFrozenFrame(const cv::Mat& frame) = 0;

    virtual bool IsRecording() = 0;        // m_bRecording
    virtual bool IsRulerShown() = 0;       // m_bShowRuler
    virtual bool IsSnapRequested() = 0;    // m_bSnapRequest
    virtual bool IsLive() = 0;             // m_bLive (false while paused)
    // The compare window exists and its pen is active.
    virtual bool IsComparePenActive() = 0;

    // The frame path. frame is a decoded CV_8UC3 BGR image that may be drawn
    // on in place and is released by the camera right after the call; null
    // means "no frame, refresh the clock only".
    virtual void ProcessFrame(cv::Mat* frame) = 0;

    // Serve a pending snapshot request (called only while IsSnapRequested()).
    // picture is the decoded sample when live, null when paused (store
    // m_pLastFrame then). captureWidth/Height is the camera's current size.
    // The host clears m_bSnapRequest, stamps, saves, shows the status line
    // (queued to the UI thread) and finishes with ProcessFrame(nullptr), as
    // the snapshot steps say. picture is the camera's and released after.
    virtual void TakeSnapshot(cv::Mat* picture, int captureWidth, int captureHeight) = 0;

    // The host keeps the sharpest recent frame: WantsFrame says whether the
    // sample should be decoded for it now (a few times a second at most),
    // OfferFrame hands it over before anything is drawn on it. Do not keep
    // the reference.
    virtual bool WantsFrame() { return false; }
    virtual void OfferFrame(const cv::Mat&) {}

    // --- on the UI thread -------------------------------------------------
    // The camera's own shutter button was pressed: run the Play/Pause
    // command (button 1004) and repaint that button.
    virtual void OnShutterButton() = 0;

    // A video capture device appeared or went away (any device, accepted or
    // not; the simulated camera never sends these). The device-change
    // handler rescans with EnumerateCameras.
    virtual void OnCameraDeviceChange(bool added, const CameraEntry& device) = 0;

    // The camera's stream failed: kCaptureOpenFailed when it failed before
    // its first picture (no MJPEG at that size, device busy), kCaptureLost
    // after pictures came (unplugged, read error). Once per camera object,
    // and never after it was destroyed. detail is the pipeline's own text,
    // for the log. The camera delivers nothing more; destroy it.
    static constexpr int kCaptureOpenFailed = 0;
    static constexpr int kCaptureLost = 1;
    virtual void OnCaptureError(int kind, const QString& detail) = 0;
};
