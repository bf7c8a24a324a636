// bench_stall: how long the UI thread stops turning around the commands that
// write to the disk, with the simulated USB camera running in the main
// window (offscreen). A 1 ms timer notes the longest gap between its ticks:
//   floor      the live picture alone, nothing pressed
//   Record     the press and the 300 ms after it
//   Stop       the press until the clip is whole on disk (clipFinished)
//   Snap       live, with the ruler on, and while recording: the press until
//              the snapshot is on disk (snapshotStored)
//   Report     Save in the report window until its .doc and .pdf are made
// Each as a ratio to the floor of the same run; the goal is a stall under
// 16 ms (one frame of a 60 Hz screen). Then the disk work that no longer
// runs on the UI thread, timed on its own: a clip's close, a snapshot's
// BMP write, and filling the encoder's frame slots.
//   bench_stall [--runs N]
#include "capture/Encoder.h"
#include "capture/FrameImage.h"
#include "capture/MediaFile.h"
#include "capture/SimCamera.h"
#include "capture/UsbCamera.h"
#include "livefeed/LiveFeed.h"
#include "mainwnd/MainLayout.h"
#include "mainwnd/QuorvelDlg.h"
#include "report/OfficeConverter.h"
#include "report/ReportDlg.h"
#include "tools/common/StallMeter.h"
#include "widgets/ImgButton.h"
#include "app/QuorvelApp.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Runs the event loop for ms, or until done() holds (checked each ms) and
// then `after` ms more. False when done() never held.
bool Pump(int ms, const std::function<bool()>& done = {}, int after = 0)
{
    QEventLoop loop;
    QElapsedTimer t;
    t.start();
    bool held = false;
    qint64 heldAt = 0;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done && !held && done()) {
            held = true;
            heldAt = t.elapsed();
        }
        if (held ? t.elapsed() >= heldAt + after : t.elapsed() >= ms)
            loop.quit();
    });
    poll.start();
    loop.exec();
    return !done || held;
}

struct Figure {
    explicit Figure(std::string n) : name(std::move(n)) {}
    std::string name;
    std::vector<double> stalls;
    std::vector<double> lateness;   // snapshots: the picture's moment after the press, ms
    int missed = 0;                 // the file never came
};

double Ms(const QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int runs = 10;
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "--runs"))
            runs = std::max(1, std::atoi(argv[i + 1]));
    QTemporaryDir home;
    qputenv("QUORVEL_HOME", home.path().toUtf8());
    {
        // the simulated camera; the Wi-Fi probe on a port nobody listens on
        QFile ini(home.filePath("Device.ini"));
        ini.open(QIODevice::WriteOnly);
        ini.write("[usb]\nSimulated=1\n[wifi]\nHost=127.0.0.1\nProbePort=1\nButtonPort=2\nStreamPort=3\n");
    }
    QApplication app(argc, argv);
    theApp().CreateMediaRoots();
    theApp().CreateSharedFonts();

    CQuorvelDlg dlg;
    dlg.SetScreenMetrics(MakeScreenMetrics(1920, 1080, 1040));
    dlg.OnInitDialog();
    dlg.show();
    dlg.OnFirstScan();
    LiveFeed& feed = dlg.Feed();
    const QString images = home.filePath("images"), videos = home.filePath("videos");
    QDir().mkpath(images);
    QDir().mkpath(videos);
    feed.SetImageFolder(images);
    feed.SetVideoFolder(videos);
    if (!feed.UsbCamera() || !Pump(15000, [&] { return feed.UsbCamera()->SamplesSeen() > 30; })) {
        std::printf("the simulated camera does not run\n");
        return 1;
    }
    int clipsDone = 0, snapsDone = 0;
    QObject::connect(&feed, &LiveFeed::clipFinished, [&](const QString&, bool) { ++clipsDone; });
    QObject::connect(&feed, &LiveFeed::snapshotStored, [&](const QString&, bool, const QString&) { ++snapsDone; });

    StallMeter meter;
    Figure floor{"floor (live, idle)"}, record{"Record"}, stop{"Stop"}, snap{"Snap, live"},
        snapRuler{"Snap, ruler on"}, snapRec{"Snap, recording"};
    auto snapOnce = [&](Figure& f) {
        const int before = snapsDone;
        meter.Start();
        const QDateTime pressed = QDateTime::currentDateTime();
        dlg.OnBnClickedSnap();
        const bool ok = Pump(5000, [&] { return snapsDone > before; }, 100);
        f.stalls.push_back(meter.StopMs());
        f.missed += !ok;
        if (ok)
            f.lateness.push_back(double(pressed.msecsTo(feed.SnapshotTime())));
    };
    for (int r = 0; r < runs; ++r) {
        meter.Start();
        Pump(1000);
        floor.stalls.push_back(meter.StopMs());

        meter.Start();
        dlg.OnBnClickedVideo();
        Pump(300);
        record.stalls.push_back(meter.StopMs());
        Pump(400);
        snapOnce(snapRec);
        Pump(300);
        const int clipsBefore = clipsDone;
        meter.Start();
        dlg.OnBnClickedVideo();
        const bool whole = Pump(10000, [&] { return clipsDone > clipsBefore; }, 100);
        stop.stalls.push_back(meter.StopMs());
        stop.missed += !whole;

        Pump(200);
        snapOnce(snap);
        dlg.OnBnClickedRuler();
        Pump(300);
        snapOnce(snapRuler);
        dlg.OnBnClickedRuler();
        Pump(200);
    }
    // Report save with the camera running: the document is built on a
    // worker and converted by the office; the window only hears back.
    Figure report{"Report save"};
    const bool office = !FindProgram("soffice").isEmpty();
    for (int r = 0; office && r < std::min(runs, 3); ++r) {
        CReportDlg d(CurrentCustomer{}, &dlg);
        d.m_fnPicturePath = [&] { return feed.LastImagePath(); };
        d.m_fnImageFolder = [&] { return images; };
        d.m_openDocument = [](const QString&) {};
        d.m_showMessage = [](const QString& m) { std::fprintf(stderr, "report: %s\n", qPrintable(m)); };
        bool finished = false, ok = false;
        QObject::connect(&d, &CReportDlg::exportFinished, [&](bool good) {
            finished = true;
            ok = good;
        });
        meter.Start();
        d.m_btnSave->click();
        Pump(300000, [&] { return finished; }, 100);
        report.stalls.push_back(meter.StopMs());
        report.missed += !ok;
    }

    const double floorMs = Median(floor.stalls);
    std::printf("UI thread, longest stall (1 ms timer), %d runs, 1280 x 720 simulated camera\n", runs);
    std::printf("  %-22s %8s %8s %8s  %s\n", "", "median", "worst", "ratio", "(median / floor)");
    for (const Figure* f : {&floor, &record, &stop, &snap, &snapRuler, &snapRec, &report}) {
        if (f->stalls.empty()) {
            std::printf("  %-22s not measured (no office program)\n", f->name.c_str());
            continue;
        }
        const double worst = *std::max_element(f->stalls.begin(), f->stalls.end());
        std::printf("  %-22s %6.1f ms %6.1f ms %8.2f  %s%s\n", f->name.c_str(), Median(f->stalls), worst,
                    Median(f->stalls) / floorMs, worst < 16.0 ? "under 16 ms" : "OVER 16 ms",
                    f->missed ? (" - " + std::to_string(f->missed) + " never on disk").c_str() : "");
    }

    // A snapshot is the picture of the press: its moment after the press,
    // against the camera's frame period.
    const int fps = feed.UsbCamera() && feed.UsbCamera()->Simulator() ? feed.UsbCamera()->Simulator()->Fps() : 30;
    const double period = 1000.0 / fps;
    std::printf("\nsnapshot's moment after the press (frame period %.1f ms at %d fps)\n", period, fps);
    for (const Figure* f : {&snap, &snapRuler, &snapRec}) {
        if (f->lateness.empty())
            continue;
        const double worst = *std::max_element(f->lateness.begin(), f->lateness.end());
        std::printf("  %-22s median %5.1f ms, worst %5.1f ms = %.2f frame periods\n", f->name.c_str(),
                    Median(f->lateness), worst, worst / period);
    }

    // The work that left the UI thread, timed here on its own.
    dlg.Feed().HidePreview();
    cv::Mat frame = CreateFrameImage(1280, 720);
    SimCamera::RenderPicture(frame, 0.5);
    std::vector<double> closeMs, bmpMs, openMs, fillMs;
    for (int r = 0; r < runs; ++r) {
        CEncoder enc;
        const QString path = QDir(videos).filePath(QStringLiteral("bench-%1.avi").arg(r));
        const std::u16string wide(reinterpret_cast<const char16_t*>(path.utf16()), size_t(path.size()));
        EncoderParams p;
        p.path = wide.c_str();
        p.width = 1280;
        p.height = 720;
        p.fps = 30;
        QElapsedTimer t;
        t.start();
        if (enc.Open(&p, 0) != 0)
            break;
        openMs.push_back(Ms(t));
        for (int i = 0; i < 30; ++i) {
            int count = 0;
            enc.EncodeFrame(frame.data, &count);
        }
        t.restart();
        enc.Close();
        closeMs.push_back(Ms(t));
        t.restart();
        media::SaveBmpUnique(images, QStringLiteral("bench"), frame);
        bmpMs.push_back(Ms(t));
        // what Open used to do before returning: 48 MB of slots touched
        t.restart();
        std::vector<std::vector<unsigned char>> buffers(17);
        for (auto& s : buffers)
            s.assign(size_t(FrameStride(1280)) * 720, 0);
        fillMs.push_back(Ms(t));
    }
    std::printf("\nthe disk work now off the UI thread, timed alone (median of %d)\n", runs);
    std::printf("  clip close (30 frames queued: index, header, sync) %8.1f ms  = %.1f x the floor\n",
                Median(closeMs), Median(closeMs) / floorMs);
    std::printf("  snapshot BMP write (1280 x 720, synced)            %8.1f ms  = %.1f x the floor\n",
                Median(bmpMs), Median(bmpMs) / floorMs);
    std::printf("  48 MB of encoder frame slots touched               %8.1f ms  = %.1f x the floor\n",
                Median(fillMs), Median(fillMs) / floorMs);
    std::printf("  encoder Open as it is now (2 slots, file, header)  %8.1f ms  = %.1f x the floor\n",
                Median(openMs), Median(openMs) / floorMs);
    dlg.Feed().DrainDisk(LiveFeed::kExitDrainMs);
    dlg.Feed().Close();
    dlg.Feed().CloseCamera();
    return 0;
}
