// The live view's pixel passes: the shuffled mirror and scaler give the
// same bytes as the plain ones at every width that meets a block edge, and
// the scaled picture keeps what an operator must see (thin lines, flat
// colours).
#include "capture/FrameImage.h"
#include "capture/FramePane.h"
#include "capture/PixelKernels.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <thread>

namespace {

cv::Mat Noise(int w, int h, int seed)
{
    cv::Mat m = CreateFrameImage(w, h);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

TEST(PixelKernels, MirrorMatchesFlipAtEveryBlockEdge)
{
    for (int w : {1, 2, 3, 15, 16, 17, 31, 32, 33, 47, 48, 49, 63, 64, 65, 97, 801, 1280, 1281}) {
        cv::Mat row = Noise(w, 1, w), ref;
        cv::flip(row, ref, 1);
        cv::Mat copy = CreateFrameImage(w, 1);
        pixels::MirrorCopyBgrRow(row.data, copy.data, w);
        EXPECT_EQ(cv::norm(copy, ref, cv::NORM_INF), 0) << "width " << w;
    }
}

struct ScaleCase {
    const char* name;
    int sw, sh, dw, dh;
};

class ScaleSizes : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleSizes, ShuffledEqualsPlain)
{
    const ScaleCase& c = GetParam();
    const cv::Mat src = Noise(c.sw, c.sh, c.sw * 7 + c.dw);
    cv::Mat plain(c.dh, c.dw, CV_8UC4, cv::Scalar::all(9));
    pixels::ScaleBgrToRgb32Plain(src.data, c.sw, c.sh, src.step[0], plain.data, c.dw, c.dh, plain.step[0]);
    for (bool wide : {false, true}) {
        if (pixels::UseWideShuffles(wide) != wide)
            continue;   // no 32-byte registers here
        cv::Mat fast(c.dh, c.dw, CV_8UC4, cv::Scalar::all(7));
        ASSERT_TRUE(
            pixels::ScaleBgrToRgb32(src.data, c.sw, c.sh, src.step[0], fast.data, c.dw, c.dh, fast.step[0]));
        EXPECT_EQ(cv::norm(fast, plain, cv::NORM_INF), 0) << (wide ? "32-byte" : "16-byte") << " registers";
        std::vector<cv::Mat> ch;
        cv::split(fast, ch);
        EXPECT_EQ(cv::countNonZero(ch[3] != 255), 0);   // opaque
    }
}

const ScaleCase kScaleCases[] = {
    {"LivePane", 1280, 720, 1214, 683},
    {"FullScreen", 1280, 720, 1920, 1080},
    {"VgaIntoPane", 640, 480, 910, 683},
    {"OddSizes", 801, 601, 701, 451},        // pixels left over after the last block of eight
    {"OneBlockAndAHalf", 9, 4, 12, 4},
    {"SmallScreen", 1280, 720, 920, 518},
    {"Half", 1280, 720, 640, 360},           // the largest shrink taken
    {"Tiny", 5, 3, 7, 2},
    {"OnePixel", 1, 1, 6, 5},
    {"Same", 64, 48, 64, 48},
};
INSTANTIATE_TEST_SUITE_P(All, ScaleSizes, ::testing::ValuesIn(kScaleCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PixelKernels, LargerShrinksAreLeftToTheCaller)
{
    const cv::Mat src = Noise(1280, 720, 1);
    cv::Mat dst(360, 639, CV_8UC4, cv::Scalar::all(3));
    EXPECT_FALSE(pixels::ScaleBgrToRgb32(src.data, 1280, 720, src.step[0], dst.data, 639, 360, dst.step[0]));
    EXPECT_FALSE(pixels::ScaleBgrToRgb32(src.data, 1280, 720, src.step[0], dst.data, 640, 359, dst.step[0]));
    EXPECT_EQ(cv::countNonZero(dst.reshape(1) != 3), 0);   // nothing written
}

TEST(PixelKernels, ThinLinesAndFlatColoursSurviveThePaneScale)
{
    // One-pixel ruler ticks, vertical in one picture and horizontal in the
    // other, every 7 pixels. A 2-tap filter keeps at least 1 - step / 2 of
    // each line's contrast at the sample nearest to it.
    const cv::Scalar ground(40, 90, 160);
    cv::Mat cols = CreateFrameImage(1280, 720), rows = CreateFrameImage(1280, 720);
    cols.setTo(ground);
    rows.setTo(ground);
    for (int x = 3; x < 1280; x += 7)
        cols.col(x).setTo(cv::Scalar::all(255));
    for (int y = 3; y < 720; y += 7)
        rows.row(y).setTo(cv::Scalar::all(255));
    for (const cv::Size pane : {cv::Size(1214, 683), cv::Size(1251, 704), cv::Size(920, 518)}) {
        cv::Mat a(pane, CV_8UC4), b(pane, CV_8UC4);
        ASSERT_TRUE(pixels::ScaleBgrToRgb32(cols.data, 1280, 720, cols.step[0], a.data, pane.width, pane.height,
                                            a.step[0]));
        ASSERT_TRUE(pixels::ScaleBgrToRgb32(rows.data, 1280, 720, rows.step[0], b.data, pane.width, pane.height,
                                            b.step[0]));
        auto least = [](double step) { return 40 + (1 - step / 2) * 215 - 2; };
        for (int x = 3; x < 1280; x += 7) {
            const int near = int((x + 0.5) * pane.width / 1280);
            int best = 0;
            for (int d = std::max(0, near - 1); d <= std::min(pane.width - 1, near + 1); ++d)
                best = std::max(best, int(a.at<cv::Vec4b>(pane.height / 2, d)[0]));
            EXPECT_GE(best, least(1280.0 / pane.width)) << pane << ": the tick at column " << x << " faded";
        }
        for (int y = 3; y < 720; y += 7) {
            const int near = int((y + 0.5) * pane.height / 720);
            int best = 0;
            for (int d = std::max(0, near - 1); d <= std::min(pane.height - 1, near + 1); ++d)
                best = std::max(best, int(b.at<cv::Vec4b>(d, pane.width / 2)[0]));
            EXPECT_GE(best, least(720.0 / pane.height)) << pane << ": the tick at row " << y << " faded";
        }
        // away from the ticks the colour is the source's, exactly
        EXPECT_EQ(a.at<cv::Vec4b>(0, 0), cv::Vec4b(40, 90, 160, 255));
        EXPECT_EQ(b.at<cv::Vec4b>(0, 0), cv::Vec4b(40, 90, 160, 255));
    }
}

TEST(FramePane, TheLivePaneGetsTheOnePassScale)
{
    FramePane pane;
    pane.resize(1214, 683);
    pane.show();
    QApplication::processEvents();
    const cv::Mat frame = Noise(1280, 720, 5);
    std::thread t([&] { pane.Post(frame); });
    t.join();
    const QImage shown = pane.Latest();
    ASSERT_EQ(shown.size(), QSize(1214, 683));
    ASSERT_EQ(shown.format(), QImage::Format_RGB32);
    cv::Mat ref(683, 1214, CV_8UC4);
    pixels::ScaleBgrToRgb32Plain(frame.data, 1280, 720, frame.step[0], ref.data, 1214, 683, ref.step[0]);
    const cv::Mat got(683, 1214, CV_8UC4, const_cast<uchar*>(shown.constBits()), size_t(shown.bytesPerLine()));
    EXPECT_EQ(cv::norm(got, ref, cv::NORM_INF), 0);
}

} // namespace
