#pragma once
// Plain data shared by the camera code and the main window.
#include <QString>

// One accepted capture device, in enumeration order.
struct CameraEntry {
    // "usb#vid_VVVV&pid_PPPP#/dev/videoN" (the simulated camera: "...#sim:0");
    // CreateCamera binds the device again from it.
    QString displayName;
    QString friendlyName;
};

// Requested capture size; a null request means 1280 x 720.
struct CaptureSize {
    int width = 1280;
    int height = 720;
};

// One entry of the main window's format table.
struct CaptureFormat {
    int width = 0;
    int height = 0;
    QString subtype;   // the caps' media type / format, e.g. "image/jpeg", "video/x-raw:YUY2"
    QString name;      // "MJPG", "YUY2", "RGB24" or empty
    int maxFps = 0;    // highest frame rate offered for this size (0 = unknown)
};

inline constexpr int kMaxCaptureFormats = 50;
