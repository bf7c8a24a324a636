// wifibench: the Wi-Fi frame path against the test camera on loopback.
// Reports pictures per second through ProcessFrame, pictures skipped because
// a newer one was already there, resident memory over the run, how long a
// stall takes to be noticed and how long a stop takes.
//   wifibench [seconds=10] [WxH=1280x720] [fps=30] [work-ms=0]
// work-ms simulates a slow frame path (ProcessFrame sleeping that long).
#include "app/QuorvelApp.h"
#include "capture/WifiCamera.h"
#include "capture/WifiHost.h"
#include "tools/testwificam/TestWifiCamera.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

using namespace std::chrono;

namespace {
long RssKb()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

struct BenchHost : WifiHost {
    std::atomic<long> frames{0};
    int workMs = 0;
    void OnDeviceProbed(long) override {}
    void OnStreamRunning(long) override {}
    void OnWifiShutterButton() override {}
    void OnStreamNotice(bool) override {}
    void ProcessFrame(cv::Mat*) override
    {
        ++frames;
        if (workMs > 0) std::this_thread::sleep_for(milliseconds(workMs));
    }
};
}  // namespace

int main(int argc, char** argv)
{
    int runSeconds = argc > 1 ? std::atoi(argv[1]) : 10;
    int w = 1280, h = 720;
    if (argc > 2) std::sscanf(argv[2], "%dx%d", &w, &h);
    int fps = argc > 3 ? std::atoi(argv[3]) : 30;
    BenchHost host;
    host.workMs = argc > 4 ? std::atoi(argv[4]) : 0;

    testwificam::Options o;
    o.width = w, o.height = h, o.fps = fps;
    testwificam::TestWifiCamera cam(o);
    if (!cam.Start()) {
        std::fprintf(stderr, "cannot start the test camera: %s\n", cam.LastError().c_str());
        return 1;
    }
    WifiConfig c;
    c.host = "127.0.0.1";
    c.streamPort = cam.StreamPort();
    auto camera = std::make_shared<CameraStateBoard>();
    camera->Publish({CameraSource::Wifi});
    CWifiCapture capture(&host, camera, c);
    auto t0 = steady_clock::now();
    capture.Start();
    while (host.frames == 0 && steady_clock::now() - t0 < seconds(5))
        std::this_thread::sleep_for(milliseconds(5));
    long firstMs = long(duration_cast<milliseconds>(steady_clock::now() - t0).count());
    long rss0 = RssKb();
    long sent0 = cam.FramesSent(), got0 = host.frames;
    auto t1 = steady_clock::now();
    long rssMax = rss0;
    while (steady_clock::now() - t1 < std::chrono::seconds(runSeconds)) {
        std::this_thread::sleep_for(milliseconds(100));
        rssMax = std::max(rssMax, RssKb());
    }
    double secs = duration_cast<milliseconds>(steady_clock::now() - t1).count() / 1000.0;
    long sent = cam.FramesSent() - sent0, got = host.frames - got0;
    std::printf("%dx%d at %d fps, frame path %d ms: first picture after %ld ms\n", w, h, fps,
                host.workMs, firstMs);
    std::printf("  sent %ld, processed %ld (%.1f/s), skipped %ld\n", sent, got, got / secs,
                sent - got);
    std::printf("  RSS %ld kB at start, %ld kB max, %ld kB at end\n", rss0, rssMax, RssKb());

    // Stall: how long until the link lets the stream go and connects again.
    int connections = cam.StreamConnections();
    o.stalled = true;
    cam.SetOptions(o);
    auto t2 = steady_clock::now();
    while (cam.StreamConnections() == connections && steady_clock::now() - t2 < seconds(10))
        std::this_thread::sleep_for(milliseconds(5));
    std::printf("  stall noticed and stream reopened after %ld ms (read time-out %d ms)\n",
                long(duration_cast<milliseconds>(steady_clock::now() - t2).count()), c.readTimeoutMs);
    o.stalled = false;
    cam.SetOptions(o);
    std::this_thread::sleep_for(milliseconds(500));

    auto t3 = steady_clock::now();
    capture.RequestStop();
    capture.WaitFinished(10000);
    std::printf("  stop while streaming took %ld ms\n",
                long(duration_cast<milliseconds>(steady_clock::now() - t3).count()));
    capture.Join();
    cam.Stop();
    return 0;
}
