// bench_analysis: calibration, width caliper and per-frame quality metrics,
// each as a ratio to one JPEG decode of the picture it works on (the floor
// of the live view), on one core.
#include "analysis/Calibration.h"
#include "analysis/Measure.h"
#include "analysis/Quality.h"
#include "analysis/Synthetic.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

template <typename F>
double PerCallUs(int n, F f)
{
    for (int i = 0; i < std::max(2, n / 10); ++i)
        f();
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i)
        f();
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / n;
}

std::vector<uchar> Jpeg(const cv::Mat& img)
{
    std::vector<uchar> b;
    cv::imencode(".jpg", img, b, {cv::IMWRITE_JPEG_QUALITY, 85});
    return b;
}
}  // namespace

int main(int argc, char** argv)
{
    cv::setNumThreads(1);
    const int n = argc > 1 ? std::max(20, std::atoi(argv[1])) : 200;

    // calibration of a 1280 x 720 micrometer picture
    qa::MicrometerSpec m;
    m.spacingUm = 10;
    m.umPerPxX = m.umPerPxY = 1.1;
    m.rotationDeg = 6;
    m.noiseSigma = 6;
    m.jpegQuality = 60;
    const cv::Mat mic = qa::MakeMicrometer(m);
    const std::vector<uchar> micJpeg = Jpeg(mic);
    const double decode720 = PerCallUs(n, [&] { cv::imdecode(micJpeg, cv::IMREAD_COLOR); });
    const double calib = PerCallUs(std::max(5, n / 20), [&] { qa::CalibrateMicrometer(mic, 10); });

    // caliper on a 640 x 480 loop
    qa::LoopSpec l;
    l.widthUm = 25;
    l.blurSigma = 1;
    l.noiseSigma = 4;
    qa::LoopTruth t;
    const cv::Mat loop = qa::MakeLoop(l, &t);
    const qa::Scale s{1.5, 1.5};
    const cv::Mat frame = qa::MakeField({640, 480}, 3);
    const std::vector<uchar> frameJpeg = Jpeg(frame);
    const double decode480 = PerCallUs(n, [&] { cv::imdecode(frameJpeg, cv::IMREAD_COLOR); });
    const double caliper = PerCallUs(n, [&] { qa::MeasureWidth(loop, t.limbCentre[0], {1, 0.1}, s); });
    qa::CaliperOptions fixed;
    fixed.snapAngle = false;
    const double caliperFixed = PerCallUs(n, [&] { qa::MeasureWidth(loop, t.limbCentre[0], {1, 0.1}, s, fixed); });

    // per-frame metrics on 640 x 480: exposure on every pixel, focus and
    // motion on the reduced copy
    cv::Mat prev = qa::ReduceForQuality(frame);
    const double metrics = PerCallUs(n, [&] {
        const qa::Exposure e = qa::MeasureExposure(frame);
        const cv::Mat r = qa::ReduceForQuality(frame);
        const qa::Focus f = qa::MeasureFocus(r);
        const cv::Point2d d = qa::MeasureShift(prev, r);
        (void)e;
        (void)f;
        (void)d;
    });
    const double reduceOnly = PerCallUs(n, [&] { qa::ReduceForQuality(frame); });

    std::printf("one core; %d rounds\n", n);
    std::printf("JPEG decode 1280x720 (floor)     %9.1f us\n", decode720);
    std::printf("calibration 1280x720            %9.1f us  = %6.1f decodes\n", calib, calib / decode720);
    std::printf("JPEG decode 640x480 (floor)      %9.1f us\n", decode480);
    std::printf("width caliper, angle snapping    %9.1f us  = %6.2f decodes\n", caliper, caliper / decode480);
    std::printf("width caliper, operator's line   %9.1f us  = %6.2f decodes\n", caliperFixed, caliperFixed / decode480);
    std::printf("quality metrics 640x480          %9.1f us  = %6.2f decodes (goal <= 5000 us)\n", metrics,
                metrics / decode480);
    std::printf("  of which the reduced copy      %9.1f us\n", reduceOnly);
    return 0;
}
