#pragma once
// Device.ini in the program folder: deployment values of the cameras. A
// missing file or key means the built-in default.
#include <QString>
#include <QStringList>

// Accepted USB product ids when Device.ini names none. These are the four
// ids of the microscope camera's production runs (2 x 720p, 2 x VGA heads);
// a deployment with other heads lists its own under [usb] ProductIds=.
inline const QStringList kDefaultProductIds = {"3d21", "3d22", "3d31", "3d32"};
inline constexpr int kMaxProductIds = 100;

struct UsbDeviceConfig {
    // Lower case, exactly four hex digits each, at most 100; entries that are
    // not four hex digits are dropped (they could never match).
    QStringList productIds = kDefaultProductIds;
    bool simulated = false;   // [usb] Simulated=1 lists the simulated camera
    // What the simulated camera's picture suffers, for trying the quality
    // indicator: blur sigma in px of a 720-line picture, brightness gain,
    // and a shake of up to that many px from one picture to the next.
    double simDefocus = 0;    // [usb] SimDefocus=
    double simExposure = 1;   // [usb] SimExposure=
    double simShake = 0;      // [usb] SimShake=
};

QString DeviceIniPath();
// Reads [usb] of Device.ini (every call reads the file: it is tiny, and a
// deployment may change it while the program runs).
UsbDeviceConfig ReadUsbConfig();
// The ProductIds value parsed as above; an empty or unusable value gives the
// defaults.
QStringList ParseProductIds(const QString& value);
