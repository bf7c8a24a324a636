#pragma once
// Device.ini for a window test: the simulated USB camera on or off, and the
// Wi-Fi camera on 127.0.0.1 at these ports. The default ports are ones
// nobody listens on, so the probe fails at once.
#include "common/TestHome.h"

#include <QFile>
#include <gtest/gtest.h>

inline void WriteDeviceIni(const TestHome& home, bool simulated, int probePort = 1, int buttonPort = 2,
                           int streamPort = 3)
{
    QFile f(home.file("Device.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QString("[usb]\nSimulated=%1\n[wifi]\nHost=127.0.0.1\nProbePort=%2\nButtonPort=%3\nStreamPort=%4\n")
                .arg(simulated ? 1 : 0).arg(probePort).arg(buttonPort).arg(streamPort).toUtf8());
}
