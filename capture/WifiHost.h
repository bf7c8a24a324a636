#pragma once
// What the Wi-Fi camera link needs from its owner. The main window hands
// ProbeThread, ButtonThread and CWifiCapture (capture/WifiCamera.h) a
// WifiLinkGate (mainwnd/WifiLinkGate.h): the messages go to the window, the
// frame path straight to the live feed (livefeed/LiveFeed.h).
//
// Threads: every call below comes on one of the link's worker threads, never
// on the UI thread. The worker simply calls the virtual function; the
// implementation does the hop to the UI thread itself; for 1054/1056 the
// worker waits until the UI thread has handled the message, as the link
// relies on (after OnDeviceProbed(0) returns, the published camera state
// says Wi-Fi and the capture and button threads are running).
//
// Because those hops block the worker on the UI thread, the UI thread must
// never wait for a link thread that may still call in. The gate lets go of
// a blocked worker when the window goes (every call then returns at once),
// so the window can RequestStop() its threads and wait for their bounded
// ends without running its event loop.
//
// The threads read only the camera state the session publishes
// (capture/CameraState.h) and their own stop requests.
namespace cv { class Mat; }

class WifiHost {
public:
    virtual ~WifiHost() = default;

    // Message 1054 from the probe thread (blocking).
    //   lParam 0: the camera answered with the identification prefix. The
    //             handler publishes the Wi-Fi camera as in use, creates and
    //             Start()s the CWifiCapture and starts the button thread.
    //   lParam 1: the camera is not reachable (the probe's second failed
    //             connection); the probe thread ends right after this call.
    //             The handler publishes no camera and shows No camera.
    virtual void OnDeviceProbed(long lParam) = 0;

    // Message 1056 from the frame thread (blocking), wParam 0, lParam 1: the
    // stream is open and the Wi-Fi camera is in use; show the live screen. Sent once
    // per frame thread, when its stream first opened - or when it could not
    // be opened for the read time-out, just before OnStreamNotice(true), so
    // the operator sees the notice instead of a search that never ends.
    virtual void OnStreamRunning(long lParam) = 0;

    // The camera's shutter button ("0" on the button service), on the button
    // thread: run the Play/Pause command (button 1004) and repaint that
    // button. Not blocking is fine; Play/Pause touches only flags and states.
    virtual void OnWifiShutterButton() = 0;

    // On the frame thread, not blocking: true when no usable picture came
    // for the stream's read time-out (stalled, cut, or only pictures that
    // were refused) while the link opens the stream again; false when good
    // pictures are back, and when the frame thread ends with it raised.
    // Show it over the video area.
    virtual void OnStreamNotice(bool noPicture) = 0;

    // The frame path, on the frame thread, once per picture: frame is a
    // CV_8UC3 BGR picture already turned by 180 degrees; it may be drawn on in
    // place and is released by the caller right after the call. Do not keep
    // it and do not touch widgets here (post to a FramePane).
    virtual void ProcessFrame(cv::Mat* frame) = 0;

    // On the frame thread, while the next picture for ProcessFrame is still
    // decoding (from the bottom up): rows [readyFrom, frame.rows) of frame
    // are final; readyFrom == frame.rows when the picture starts. Read only;
    // the default ignores it.
    virtual void FrameRowsReady(const cv::Mat& frame, int readyFrom) { (void)frame; (void)readyFrom; }
};
