// bench_quality: the live view's CPU with the picture-quality light on
// against the same live view with it off. The live view per picture is what
// the preview does: one TurboJPEG decode of a 1280 x 720 sample and the
// hand-off to a 1207 x 679 video pane; with the light on, every fifteenth
// picture (2 a second at 30 fps) is measured as the light's worker does.
// CPU time of the process, so the worker's share counts.
#include "view/FramePane.h"
#include "capture/JpegDecoder.h"
#include "capture/SimCamera.h"
#include "mainwnd/QualityMonitor.h"

#include <QApplication>
#include <cstdio>
#include <ctime>
#include <opencv2/imgcodecs.hpp>
#include <vector>

namespace {

double CpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    cv::setNumThreads(1);
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::max(60, std::atoi(argv[1])) : 600;

    std::vector<std::vector<uchar>> samples;
    for (int i = 0; i < 30; ++i) {
        cv::Mat f(720, 1280, CV_8UC3);
        SimCamera::RenderPicture(f, i / 30.0);
        samples.emplace_back();
        cv::imencode(".jpg", f, samples.back(), {cv::IMWRITE_JPEG_QUALITY, 85});
    }
    FramePane pane;
    pane.resize(1207, 679);
    CQualityMonitor monitor(&pane, [] { return false; });   // its own timer stays idle
    JpegDecoder dec;
    cv::Mat frame;
    auto run = [&](bool light) {
        const double t0 = CpuMs();
        for (int i = 0; i < n; ++i) {
            const std::vector<uchar>& s = samples[size_t(i) % samples.size()];
            dec.Decode(s.data(), s.size(), frame);
            pane.Post(frame);
            if (light && i % 15 == 0)
                monitor.MeasureNow(pane.Latest(), i / 30.0);
        }
        return (CpuMs() - t0) / n;
    };
    run(false);   // warm-up
    double off = 0, on = 0;
    for (int round = 0; round < 5; ++round) {   // interleaved against drift
        off += run(false);
        on += run(true);
    }
    off /= 5;
    on /= 5;
    const double decode = [&] {
        const double t0 = CpuMs();
        for (int i = 0; i < n; ++i) {
            const std::vector<uchar>& s = samples[size_t(i) % samples.size()];
            dec.Decode(s.data(), s.size(), frame);
        }
        return (CpuMs() - t0) / n;
    }();
    const double sample = [&] {
        const QImage img = pane.Latest();
        const double t0 = CpuMs();
        for (int i = 0; i < 100; ++i)
            monitor.MeasureNow(img, 100 + i * 0.2);
        return (CpuMs() - t0) / 100;
    }();
    std::printf("pictures: %d per run, 1280x720 samples, pane 1207x679, one core\n", n);
    std::printf("bare TurboJPEG decode (floor)      %7.3f ms/picture\n", decode);
    std::printf("live view, light off               %7.3f ms/picture  = %.2f decodes\n", off, off / decode);
    std::printf("live view, light on                %7.3f ms/picture  = %.2f decodes\n", on, on / decode);
    std::printf("light on / light off               %7.3f  (goal <= 1.05)\n", on / off);
    std::printf("one quality sample of the pane     %7.3f ms (2 a second)\n", sample);
    // the same ratio from its parts, steadier on a busy machine
    std::printf("light on / off from the parts      %7.3f  (1 + sample / (15 x light-off picture))\n",
                1 + sample / (15 * off));
    return 0;
}
