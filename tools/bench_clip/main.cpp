// CPU per displayed picture of a 1280 x 720 motion-JPEG clip played in the
// compare window's right pane, beside a bare TurboJPEG decode of the same
// pictures, in the same run. The clip is made by ffmpeg; its JPEG pictures
// are taken out of it unchanged for the floor.
//   bench_clip [--seconds N] [--keep DIR]
#include "app/QuorvelApp.h"
#include "compare/CompareDlg.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <turbojpeg.h>
#include <vector>

namespace {

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

bool Run(const QStringList& args)
{
    QProcess p;
    p.start("ffmpeg", args);
    if (!p.waitForFinished(300000) || p.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", p.readAllStandardError().constData());
        return false;
    }
    return true;
}

struct Host : CompareHost {
    QString folder;
    bool IsLive() override { return true; }
    cv::Mat LastFrameCopy() const override { return {}; }
    QString CompareImageFolder() const override { return folder; }
    QString CompareVideoFolder() const override { return folder; }
    QSize CompareScreen() const override { return QSize(1920, 1017); }
};

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 4;
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::max(1.0, std::atof(argv[++i]));
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    theApp().CreateSharedFonts();

    QTemporaryDir dir;
    const QString clip = dir.filePath("clip.avi");
    // A busy picture (moving gradients and noise), so the JPEGs are not trivial.
    if (!Run({"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-t",
              QString::number(seconds), "-c:v", "mjpeg", "-q:v", "3", "-f", "avi", clip}) ||
        !Run({"-v", "error", "-y", "-i", clip, "-c:v", "copy", "-f", "image2",
              dir.filePath("%04d.jpg")}))
        return 1;
    std::vector<QByteArray> jpegs;
    for (const QString& f : QDir(dir.path()).entryList({"*.jpg"}, QDir::Files, QDir::Name)) {
        QFile in(dir.filePath(f));
        in.open(QIODevice::ReadOnly);
        jpegs.push_back(in.readAll());
    }
    if (jpegs.empty())
        return 1;

    // Floor: every picture decoded once at full size into 32-bit pixels.
    tjhandle tj = tjInitDecompress();
    std::vector<unsigned char> out(1280 * 720 * 4);
    const double f0 = CpuSeconds();
    int decoded = 0;
    for (int round = 0; round < 3; ++round)
        for (const QByteArray& j : jpegs) {
            int w = 0, h = 0, sub = 0, cs = 0;
            if (tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(j.constData()),
                                    j.size(), &w, &h, &sub, &cs) == 0 &&
                w * h * 4 <= int(out.size()) &&
                tjDecompress2(tj, reinterpret_cast<const unsigned char*>(j.constData()), j.size(),
                              out.data(), w, w * 4, h, TJPF_BGRX, 0) == 0)
                ++decoded;
        }
    const double floorMs = (CpuSeconds() - f0) * 1000.0 / std::max(1, decoded);
    tjDestroy(tj);

    // The compare window playing the clip (slowed, as the operator sees it).
    Host host;
    host.folder = dir.path();
    QWidget main;
    main.resize(1920, 1040);
    auto* dlg = new CComPareDLg(1, &host, &main);
    dlg->OnInitDialog();
    dlg->m_chooseFile = [&](const QString&, const QString&) { return clip; };
    main.show();
    if (!QTest::qWaitForWindowExposed(&main))
        return 1;
    QTest::qWait(200);
    // What the window costs doing nothing, for the same wall time per second.
    const double i0 = CpuSeconds();
    QTest::qWait(2000);
    const double idlePerSecond = (CpuSeconds() - i0) / 2.0;
    const double p0 = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    dlg->OnStnDblclkClip();
    while (dlg->HasPlayer() && wall.elapsed() < 600000)
        QTest::qWait(20);
    const double cpu = CpuSeconds() - p0;
    const quint64 displayed = dlg->Surface().DisplayedCount();
    const quint64 painted = dlg->ClipPane()->PaintedFrames();
    const quint64 acquired = dlg->Surface().AcquiredCount();
    const double perFrameMs = cpu * 1000.0 / std::max<quint64>(1, acquired);

    std::printf("clip: %zu pictures 1280x720 MJPEG, played at rate %.2f into a %dx%d pane in %.1f s\n",
                jpegs.size(), double(CComPareDLg::kPlaybackRate), dlg->Surface().Size().width(),
                dlg->Surface().Size().height(), wall.elapsed() / 1000.0);
    std::printf("player pictures: %llu displayed, %llu taken by the pane, %llu paints\n",
                (unsigned long long)displayed, (unsigned long long)acquired,
                (unsigned long long)painted);
    std::printf("copies between the player and the screen: the player's one conversion into "
                "the pane's buffer; the pane paints that buffer\n");
    std::printf("floor (TurboJPEG decode, full size): %.2f ms CPU per picture\n", floorMs);
    std::printf("playback: %.2f ms CPU per displayed picture (all threads)\n", perFrameMs);
    std::printf("ratio: %.2f x the floor\n", perFrameMs / floorMs);
    // The player shows a picture again when the next one is more than 80 ms
    // away (slowed playback), converting it once more.
    const double perPictureMs = cpu * 1000.0 / double(jpegs.size());
    std::printf("per picture of the clip (with the player's repeats): %.2f ms CPU, %.2f x the floor\n",
                perPictureMs, perPictureMs / floorMs);
    std::printf("idle window for comparison: %.2f ms CPU per second\n", idlePerSecond * 1000.0);
    delete dlg;
    return 0;
}
