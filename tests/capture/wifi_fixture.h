#pragma once
// Shared by the Wi-Fi link tests: a host that behaves like the main window's
// handlers (1054 lParam 0 publishes the Wi-Fi camera as in use and starts the
// capture and the button thread, lParam 1 publishes none) and records what
// the link told it, and a fixture with the
// test camera on loopback and Device.ini pointing at it.
#include "app/QuorvelApp.h"
#include "capture/FrameImage.h"
#include "capture/WifiCamera.h"
#include "capture/WifiHost.h"
#include "common/LoopbackPort.h"
#include "common/TestHome.h"
#include "common/Wait.h"
#include "tools/testwificam/TestWifiCamera.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <QFile>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>
#include <vector>

class WifiTestHost : public WifiHost {
public:
    WifiConfig config;
    // The camera state the link threads read, as the window publishes it.
    std::shared_ptr<CameraStateBoard> state = std::make_shared<CameraStateBoard>();
    void Publish(CameraSource source) { state->Publish({source}); }
    bool startOnFound = true;   // act like the main window on 1054 lParam 0
    std::unique_ptr<CWifiCapture> capture;
    std::unique_ptr<ButtonThread> button;

    std::vector<long> probed;
    int streamRunning = 0;
    int presses = 0;
    std::vector<bool> notices;   // OnStreamNotice calls in order
    std::vector<long> framesAtNotice;   // frames counted when each of them came
    long frames = 0;
    std::set<std::pair<int, int>> sizes;
    bool allPadded = true;
    bool allBgr = true;
    cv::Vec3b topLeft, bottomRight;   // of the last frame, at the quadrant centres
    std::set<const uchar*> buffers;   // the frame buffers seen
    bool keepLast = false;            // keep each frame by reference
    bool keepFirst = false;           // ... only the first (a paused window)
    cv::Mat kept;                     // the reference, marked
    std::function<void(const cv::Mat&)> onFrame;   // on the frame thread, each frame

    void OnDeviceProbed(long lParam) override
    {
        {
            std::lock_guard<std::mutex> lock(m);
            probed.push_back(lParam);
        }
        if (lParam == 0) {
            Publish(CameraSource::Wifi);
            if (startOnFound) {
                if (!capture) capture = std::make_unique<CWifiCapture>(this, state, config);
                capture->Start();
                if (!button) button = std::make_unique<ButtonThread>(this, state, config);
                button->Start();
            }
        } else {
            Publish(CameraSource::None);
        }
    }
    void OnStreamRunning(long) override
    {
        std::lock_guard<std::mutex> lock(m);
        ++streamRunning;
    }
    void OnWifiShutterButton() override
    {
        std::lock_guard<std::mutex> lock(m);
        ++presses;
    }
    void OnStreamNotice(bool noPicture) override
    {
        std::lock_guard<std::mutex> lock(m);
        notices.push_back(noPicture);
        framesAtNotice.push_back(frames);
    }
    void ProcessFrame(cv::Mat* f) override
    {
        std::lock_guard<std::mutex> lock(m);
        ++frames;
        sizes.insert({f->cols, f->rows});
        allPadded = allPadded && HasPaddedRows(*f);
        allBgr = allBgr && f->type() == CV_8UC3;
        topLeft = f->at<cv::Vec3b>(f->rows / 4, f->cols / 4);
        bottomRight = f->at<cv::Vec3b>(f->rows * 3 / 4, f->cols * 3 / 4);
        buffers.insert(f->data);
        if (onFrame)
            onFrame(*f);
        // as the main window keeps its last picture: by reference
        if (keepLast && !(keepFirst && !kept.empty())) {
            kept = *f;
            kept.setTo(cv::Scalar(1, 2, 3));   // a decode into it would show
        }
    }

    // Waits (bounded) until pred holds; pred runs under the lock, so it may
    // read what the link threads record.
    bool WaitFor(const std::function<bool()>& pred, int ms)
    {
        return ::WaitFor(
            [&] {
                std::lock_guard<std::mutex> lock(m);
                return pred();
            },
            ms);
    }
    template <class T> T Get(const T& member)
    {
        std::lock_guard<std::mutex> lock(m);
        return member;
    }
    // Ends the link threads from a thread that is not a hop target.
    void StopAll()
    {
        if (capture) capture->Join();
        if (button) button->Join();
    }

    std::mutex m;
};

inline long WifiMsSince(std::chrono::steady_clock::time_point t0)
{
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - t0).count());
}

class WifiLinkTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (probe) probe->Join();
        host.StopAll();
        camera.Stop();
    }

    // Device.ini for a camera that is not there: held ports, so connects
    // are refused and no parallel test's server can turn up on them.
    void WriteDeadDeviceIni()
    {
        WriteDeviceIni(deadPorts[0], deadPorts[1], deadPorts[2], "QRV");
    }
    // Starts the camera (unless off) and writes Device.ini for its ports.
    void StartCamera(const testwificam::Options& o, const QString& prefix = "QRV")
    {
        camera.SetOptions(o);
        ASSERT_TRUE(camera.Start()) << camera.LastError();
        WriteDeviceIni(camera.ProbePort(), camera.ButtonPort(), camera.StreamPort(), prefix);
    }
    void WriteDeviceIni(int probePort, int buttonPort, int streamPort, const QString& prefix)
    {
        QFile f(home.file("Device.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QString("[wifi]\nHost=127.0.0.1\nProbePort=%1\nButtonPort=%2\nStreamPort=%3\n"
                        "StreamPath=/?.mjpg\nPrefix=%4\n")
                    .arg(probePort).arg(buttonPort).arg(streamPort).arg(prefix).toUtf8());
        f.close();
        host.config = FastConfig(WifiConfig::Load());
    }
    // Short bounds so that every case takes well under a few seconds.
    static WifiConfig FastConfig(WifiConfig c)
    {
        c.connectTimeoutMs = 500;
        c.attemptPauseMs = 100;
        c.pollMs = 10;
        c.greetingTimeoutMs = 400;
        c.reconnectPauseMs = 100;
        c.openTimeoutMs = 1500;
        c.readTimeoutMs = 600;
        c.stopTickMs = 20;
        return c;
    }
    void StartProbe()
    {
        probe = std::make_unique<ProbeThread>(&host, host.state, host.config);
        ASSERT_TRUE(probe->Start());
    }

    HeldLoopbackPort deadPorts[3];
    TestHome home{false};
    testwificam::TestWifiCamera camera;
    WifiTestHost host;
    std::unique_ptr<ProbeThread> probe;
};
