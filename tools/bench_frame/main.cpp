// bench_frame: the main window's frame path per 1280 x 720 frame (ProcessFrame:
// stamp, copy into the last picture, hand-off to the video pane's mailbox)
// against a bare JPEG decode of the same sample, as a ratio.
#include "view/FramePane.h"
#include "mainwnd/QuorvelDlg.h"

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

std::vector<uchar> Sample()
{
    // A textured 1280 x 720 picture, JPEG quality 85 like a camera's.
    cv::Mat img(720, 1280, CV_8UC3);
    cv::randu(img, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::GaussianBlur(img, img, cv::Size(9, 9), 3);
    for (int i = 0; i < 14; ++i)
        cv::ellipse(img, cv::Point(60 + 90 * i, 360), cv::Size(25, 200), 0, 180, 360,
                    cv::Scalar(40, 40, 170), 12);
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", img, jpeg, {cv::IMWRITE_JPEG_QUALITY, 85});
    return jpeg;
}

template <typename F>
double PerFrameUs(int n, F f)
{
    for (int i = 0; i < 20; ++i)
        f();
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i)
        f();
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / n;
}
}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::max(50, std::atoi(argv[1])) : 400;
    const std::vector<uchar> jpeg = Sample();

    CQuorvelDlg dlg;   // not shown: no camera search
    const double decode = PerFrameUs(n, [&] {
        cv::Mat m = cv::imdecode(jpeg, cv::IMREAD_COLOR);
        (void)m;
    });
    const double decodeAndPath = PerFrameUs(n, [&] {
        cv::Mat m = cv::imdecode(jpeg, cv::IMREAD_COLOR);
        dlg.Feed().ProcessFrame(&m);
    });
    cv::Mat frame = cv::imdecode(jpeg, cv::IMREAD_COLOR);
    const double pathOnly = PerFrameUs(n, [&] {
        cv::Mat m = frame.clone();
        dlg.Feed().ProcessFrame(&m);
    });
    const double cloneOnly = PerFrameUs(n, [&] {
        cv::Mat m = frame.clone();
        (void)m;
    });
    dlg.Feed().m_bShowRuler = 1;
    const double pathRuler = PerFrameUs(n, [&] {
        cv::Mat m = frame.clone();
        dlg.Feed().ProcessFrame(&m);
    });
    dlg.Feed().m_bShowRuler = 0;
    QCoreApplication::processEvents();

    // The hand-off into a pane of the main window's 16:9 video area size: the
    // picture is scaled on the posting thread.
    FramePane pane;
    pane.resize(1214, 683);
    pane.show();
    QCoreApplication::processEvents();
    const double postScaled = PerFrameUs(n, [&] { pane.Post(frame); });
    pane.resize(1280, 720);
    QCoreApplication::processEvents();
    const double post1to1 = PerFrameUs(n, [&] { pane.Post(frame); });

    const double path = pathOnly - cloneOnly;
    std::printf("frames: %d, JPEG sample %zu bytes, 1280 x 720\n", n, jpeg.size());
    std::printf("imdecode alone              %8.1f us/frame\n", decode);
    std::printf("ProcessFrame + hand-off     %8.1f us/frame (ruler on: %.1f)\n", path,
                pathRuler - cloneOnly);
    std::printf("imdecode + ProcessFrame     %8.1f us/frame\n", decodeAndPath);
    std::printf("pane hand-off 1:1           %8.1f us/frame, scaled to 1214 x 683: %.1f\n", post1to1, postScaled);
    std::printf("ratio frame path / decode   %8.2f\n", path / decode);
    std::printf("pane mailbox: %llu posted, %llu dropped unpainted (one slot, nothing queued)\n",
                static_cast<unsigned long long>(dlg.VideoPane()->PostCount()),
                static_cast<unsigned long long>(dlg.VideoPane()->DropCount()));
    return 0;
}
