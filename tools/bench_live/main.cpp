// bench_live: the whole main window live, as the operator runs it, CPU per
// picture against the floor of one TurboJPEG decode of the same picture,
// measured in the same run. Then the simulated camera against the Wi-Fi one
// at the same size and rate.
//   bench_live [seconds=20] [WxH=1280x720] [fps=30]
// The test Wi-Fi camera runs as a separate process (its CPU is not ours),
// sending a capillary picture as 4:2:2 JPEG on 127.0.0.1. QT_QPA_PLATFORM
// picks the display (offscreen by default; xcb with DISPLAY set).
#include "tools/common/HeldPorts.h"
#include "tools/common/TestCamera.h"
#include "tools/common/ProcessCpu.h"
#include "app/QuorvelApp.h"
#include "view/FramePane.h"
#include "capture/JpegDecoder.h"
#include "view/PixelKernels.h"
#include "capture/SimCamera.h"
#include "mainwnd/QuorvelDlg.h"
#include "tools/testwificam/TestWifiCamera.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <cstdio>
#include <opencv2/core/utility.hpp>
#include "picture/PictureCodec.h"
#include <sys/resource.h>
#include <time.h>
#include "picture/TjHandle.h"
#include <turbojpeg.h>
#include <vector>

namespace {

double ThreadCpuUs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// The median of CPU times in microseconds, in ms.
double MedianMs(std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    return us[us.size() / 2] / 1e3;
}

// The floor: one decode of the picture by libjpeg-turbo, CPU time, median;
// back to back, or at the camera's rate (one picture per frame period, the
// caches cooling in between as they do live).
double DecodeFloorMs(const std::vector<unsigned char>& jpeg, int w, int h, int pacedFps = 0)
{
    const TjHandle tj(tjInitDecompress());
    std::vector<unsigned char> out(size_t(w) * h * 3);
    std::vector<double> t;
    const int runs = pacedFps > 0 ? 3 * pacedFps : 220, warmUp = pacedFps > 0 ? 0 : 20;
    for (int i = 0; i < runs; ++i) {
        const double a = ThreadCpuUs();
        tjDecompress2(tj.get(), jpeg.data(), jpeg.size(), out.data(), w, 0, h, TJPF_BGR, 0);
        if (i >= warmUp)
            t.push_back(ThreadCpuUs() - a);
        if (pacedFps > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(1000000 / pacedFps));
    }
    return MedianMs(t);
}

// All the pixel work a shown picture needs, on one thread: the turned
// decode, the scaling to the pane, and the 1:1 copy into a window-sized
// picture; back to back with warm caches, or one picture per frame period.
// CPU time, medians of each step and of all.
struct PixelWork {
    double decodeMs = 0, scaleMs = 0, copyMs = 0, allMs = 0;
};

PixelWork MeasurePixelWork(const std::vector<unsigned char>& jpeg, QSize pane, int pacedFps = 0)
{
    JpegDecoder decoder;
    cv::Mat frame;
    QImage scaled(pane, QImage::Format_RGB32), window(1920, 1040, QImage::Format_RGB32);
    std::vector<double> d, s, c, all;
    for (int i = 0; i < 120; ++i) {
        if (pacedFps > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(1000000 / pacedFps));
        const double a = ThreadCpuUs();
        decoder.Decode(jpeg.data(), jpeg.size(), frame, 1, true);
        const double b = ThreadCpuUs();
        pixels::ScaleBgrToRgb32(frame.data, frame.cols, frame.rows, frame.step[0], scaled.bits(), pane.width(),
                                pane.height(), size_t(scaled.bytesPerLine()));
        const double e = ThreadCpuUs();
        for (int y = 0; y < pane.height(); ++y)
            std::memcpy(window.scanLine(y), scaled.constScanLine(y), size_t(pane.width()) * 4);
        const double f = ThreadCpuUs();
        if (i >= 20) {
            d.push_back(b - a);
            s.push_back(e - b);
            c.push_back(f - e);
            all.push_back(f - a);
        }
    }
    return {MedianMs(d), MedianMs(s), MedianMs(c), MedianMs(all)};
}

// Runs the event loop as the program does (sleeping while idle).
void Pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Live {
    double cpuMs = 0;
    quint64 pictures = 0;
    double seconds = 0;
    // the process's context switches (voluntary: a thread waits; the rest:
    // one is put aside) and minor page faults over the live phase
    long waits = 0, preempted = 0, faults = 0;
    double latencyMedian = 0, latencyP99 = 0;
    QSize pane;
};

double Percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * (v.size() - 1) + 0.5))];
}

// Opens the main window on the program folder home and measures it live.
Live MeasureWindow(const QString& home, int seconds)
{
    qputenv("QUORVEL_HOME", home.toLocal8Bit());
    CQuorvelApp::ResetProgramFolderForTests();
    Live r;
    auto dlg = std::make_unique<CQuorvelDlg>();
    dlg->show();
    QElapsedTimer wait;
    wait.start();
    while (dlg->VideoPane()->PostCount() < 30 && wait.elapsed() < 20000)
        Pump(50);
    if (dlg->VideoPane()->PostCount() < 30) {
        std::fprintf(stderr, "bench_live: no live picture from %s\n", qPrintable(home));
        return r;
    }
    Pump(1000);   // settled
    const quint64 p0 = dlg->VideoPane()->PostCount();
    rusage u0{}, u1{};
    getrusage(RUSAGE_SELF, &u0);
    const double c0 = CpuMs();
    QElapsedTimer t;
    t.start();
    Pump(seconds * 1000);
    r.seconds = t.elapsed() / 1e3;
    r.cpuMs = CpuMs() - c0;
    getrusage(RUSAGE_SELF, &u1);
    r.waits = u1.ru_nvcsw - u0.ru_nvcsw;
    r.preempted = u1.ru_nivcsw - u0.ru_nivcsw;
    r.faults = u1.ru_minflt - u0.ru_minflt;
    r.pictures = dlg->VideoPane()->PostCount() - p0;
    const std::vector<double> lat = dlg->VideoPane()->LatencyMs();
    r.latencyMedian = Percentile(lat, 0.5);
    r.latencyP99 = Percentile(lat, 0.99);
    r.pane = dlg->VideoPane()->size();
    dlg->hide();
    dlg.reset();
    Pump(300);
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    // Offscreen, the window is laid out for a 1920 x 1080 screen, as on the
    // operator's desk (the default offscreen screen is much smaller).
    QTemporaryDir screenDir;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        const QString config = screenDir.path() + "/screen.json";
        QFile f(config);
        if (f.open(QIODevice::WriteOnly))
            f.write(R"({"screens": [{"name": "desk", "x": 0, "y": 0, "width": 1920, "height": 1080,
                        "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        f.close();
        qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit());
    }
    QApplication app(argc, argv);
    cv::setNumThreads(0);   // as the program runs
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
    int w = 1280, h = 720;
    if (argc > 2)
        std::sscanf(argv[2], "%dx%d", &w, &h);
    const int fps = argc > 3 ? std::max(1, std::atoi(argv[3])) : 30;

    TestCamera cam(w, h, fps);
    const std::vector<unsigned char> jpeg = testwificam::MakeJpeg(w, h, cam.PicturePath().toStdString(), true);
    double floorMs = DecodeFloorMs(jpeg, w, h);
    if (!cam.Start("bench_live"))
        return 2;
    Pump(500);

    QTemporaryDir tmp;

    const QString wifiHome = tmp.path() + "/wifi", simHome = tmp.path() + "/sim";
    QDir().mkpath(wifiHome);
    QDir().mkpath(simHome);
    auto write = [](const QString& path, const QString& text) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text.toUtf8());
    };
    write(wifiHome + "/Device.ini", cam.DeviceIni());
    // the simulated camera; the Wi-Fi camera pointed at a port held and never served
    const HeldPorts unserved;
    write(simHome + "/Device.ini",
          QStringLiteral("[usb]\nSimulated=1\n[wifi]\nHost=127.0.0.1\nProbePort=%1\nButtonPort=%1\nStreamPort=%1\n")
              .arg(unserved.port[0]));

    const Live wifi = MeasureWindow(wifiHome, seconds);
    // The machine's load may change during the run: the floor is the mean of
    // one measured before and one after the live window.
    const double floorAfter = DecodeFloorMs(jpeg, w, h);
    cam.Stop();
    const Live sim = MeasureWindow(simHome, seconds);
    if (!wifi.pictures || !sim.pictures)
        return 1;

    const double pacedMs = DecodeFloorMs(jpeg, w, h, fps);
    const PixelWork work = MeasurePixelWork(jpeg, wifi.pane);
    const PixelWork paced = MeasurePixelWork(jpeg, wifi.pane, fps);
    const double floorBefore = floorMs;
    floorMs = (floorBefore + floorAfter) / 2;
    const double perPicture = wifi.cpuMs / wifi.pictures;
    std::printf("picture %dx%d 4:2:2 JPEG, %d fps, %d s each, shown in a %dx%d pane\n", w, h, fps, seconds,
                wifi.pane.width(), wifi.pane.height());
    std::printf("floor: one TurboJPEG decode                  %6.2f ms   (%.2f before, %.2f after)\n", floorMs,
                floorBefore, floorAfter);
    std::printf("Wi-Fi live: CPU per picture shown            %6.2f ms   ratio %.2fx   (%.1f pictures/s, %.0f%% of a core)\n",
                perPicture, perPicture / floorMs, wifi.pictures / wifi.seconds, wifi.cpuMs / wifi.seconds / 10);
    std::printf("  beside it: the decode paced at %d fps       %6.2f ms   ratio %.2fx\n", fps, pacedMs,
                perPicture / pacedMs);
    std::printf("  beside it: decode + turn + scale + 1:1 copy %6.2f ms   ratio %.2fx (warm caches, one thread: "
                "turned decode %.2f, scale %.2f, copy %.2f)\n",
                work.allMs, perPicture / work.allMs, work.decodeMs, work.scaleMs, work.copyMs);
    std::printf("  beside it: the same paced at %d fps         %6.2f ms   ratio %.2fx (turned decode %.2f, scale %.2f, "
                "copy %.2f)\n",
                fps, paced.allMs, perPicture / paced.allMs, paced.decodeMs, paced.scaleMs, paced.copyMs);
    std::printf("  per picture: %.2f waits (voluntary context switches), %.2f preemptions, %.2f minor page faults\n",
                double(wifi.waits) / wifi.pictures, double(wifi.preempted) / wifi.pictures,
                double(wifi.faults) / wifi.pictures);
    std::printf("sample arrival to pixels on screen: Wi-Fi median %.1f ms, 99th percentile %.1f ms; "
                "simulated camera median %.1f ms, 99th %.1f ms (frame period %.1f ms)\n",
                wifi.latencyMedian, wifi.latencyP99, sim.latencyMedian, sim.latencyP99, 1000.0 / fps);
    std::printf("simulated camera live: CPU per second        %6.0f ms   ratio %.2fx of the Wi-Fi camera's   (%.1f pictures/s)\n",
                sim.cpuMs / sim.seconds, (sim.cpuMs / sim.seconds) / (wifi.cpuMs / wifi.seconds),
                sim.pictures / sim.seconds);
    return 0;
}
