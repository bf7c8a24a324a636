// The live view's pixel passes: the shuffled mirror and scaler give the
// same bytes as the plain ones at every width that meets a block edge, and
// the scaled picture keeps what an operator must see (thin lines, flat
// colours). A picture that arrives from the bottom up is scaled as its rows
// land, and only from rows that are final.
#include "capture/FrameImage.h"
#include "view/FramePane.h"
#include "view/PixelKernels.h"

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

// Output rows from FirstRowReadingFrom(from) on read nothing above source
// row from, and the row before it does (so no row is left for later that
// could have been done).
TEST(PixelKernels, RowsScaledInPartsReadOnlyFinalRows)
{
    const struct { int sw, sh, dw, dh; } sizes[] = {
        {1280, 720, 1251, 704}, {1280, 720, 1920, 1080}, {640, 480, 1251, 938}, {1280, 720, 640, 360}, {33, 17, 20, 9},
    };
    for (const auto& c : sizes) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
        const cv::Mat final = Noise(c.sw, c.sh, 11);
        cv::Mat whole(c.dh, c.dw, CV_8UC4);
        pixels::ScaleBgrToRgb32Plain(final.data, c.sw, c.sh, final.step[0], whole.data, c.dw, c.dh, whole.step[0]);
        // rows land in strips of 16 from the bottom; the ones not landed yet are noise
        cv::Mat arriving = Noise(c.sw, c.sh, 12);
        cv::Mat parts(c.dh, c.dw, CV_8UC4, cv::Scalar::all(7));
        int done = c.dh;
        for (int from = c.sh; from > 0;) {
            from = std::max(0, from - 16);
            final.rowRange(from, from + std::min(16, c.sh - from)).copyTo(arriving.rowRange(from, from + std::min(16, c.sh - from)));
            const int first = pixels::FirstRowReadingFrom(from, c.sh, c.dh);
            ASSERT_LE(first, done);
            ASSERT_TRUE(pixels::ScaleBgrToRgb32Rows(arriving.data, c.sw, c.sh, arriving.step[0], parts.data, c.dw, c.dh,
                                                    parts.step[0], first, done));
            done = first;
        }
        EXPECT_EQ(done, 0);
        EXPECT_EQ(cv::norm(parts, whole, cv::NORM_INF), 0);

        // tightness: the row just before the boundary reads the row above it
        for (int from : {1, c.sh / 3, c.sh - 1}) {
            const int first = pixels::FirstRowReadingFrom(from, c.sh, c.dh);
            cv::Mat changed = final.clone();
            changed.rowRange(0, from).setTo(cv::Scalar::all(0));
            cv::Mat out(c.dh, c.dw, CV_8UC4);
            ASSERT_TRUE(pixels::ScaleBgrToRgb32(changed.data, c.sw, c.sh, changed.step[0], out.data, c.dw, c.dh,
                                                out.step[0]));
            if (first < c.dh) {
                EXPECT_EQ(cv::norm(out.rowRange(first, c.dh), whole.rowRange(first, c.dh), cv::NORM_INF), 0) << from;
            }
            if (first > 0) {
                EXPECT_GT(cv::norm(out.row(first - 1), whole.row(first - 1), cv::NORM_INF), 0) << from;
            }
        }
    }
}

cv::Mat Shown(const QImage& img)
{
    return cv::Mat(img.height(), img.width(), CV_8UC4, const_cast<uchar*>(img.constBits()), size_t(img.bytesPerLine()));
}

cv::Mat PlainScale(const cv::Mat& frame, QSize size)
{
    cv::Mat ref(size.height(), size.width(), CV_8UC4);
    pixels::ScaleBgrToRgb32Plain(frame.data, frame.cols, frame.rows, frame.step[0], ref.data, size.width(),
                                 size.height(), ref.step[0]);
    return ref;
}

// The frame thread's sequence: the picture's rows land bottom-up while the
// pane scales them, then the frame path draws on the top rows and posts.
// Whatever happens in between, the pane shows exactly the final frame.
TEST(FramePane, ScalingAheadShowsExactlyTheFinalFrame)
{
    enum Twist { None, KeptRowsNotScaledAgain, NeverPostedThenDropped, DrawsMoreThanKept, AbandonedPictureFirst, ResizedBeforePost, OtherFramePosted, NoAheadAtAll };
    const struct { const char* name; Twist twist; } cases[] = {
        {"plain", None},
        // the contract, seen from outside: rows below the kept ones are
        // taken as they were when they landed
        {"rows scaled ahead are not scaled again", KeptRowsNotScaledAgain},
        {"a picture scaled and never posted, then one in the same buffer without", NeverPostedThenDropped},
        {"the ruler drew below the kept rows", DrawsMoreThanKept},
        {"a damaged picture stopped halfway in the same buffer", AbandonedPictureFirst},
        {"the pane was resized before the post", ResizedBeforePost},
        {"another frame was posted", OtherFramePosted},
        {"nothing scaled ahead", NoAheadAtAll},
    };
    constexpr int kKeep = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FramePane pane;
        pane.resize(1251, 704);
        pane.show();
        QApplication::processEvents();
        const cv::Mat final = Noise(1280, 720, 21);
        cv::Mat frame = Noise(1280, 720, 22);
        cv::Mat other = Noise(1280, 720, 23);
        auto land = [&](cv::Mat& into, const cv::Mat& from, int stopAt) {
            pane.ScaleAhead(into, into.rows, kKeep);
            for (int r = into.rows; r > stopAt;) {
                const int top = std::max(stopAt, r - 16);
                from.rowRange(top, r).copyTo(into.rowRange(top, r));
                pane.ScaleAhead(into, top, 0);
                r = top;
            }
        };
        std::thread t([&] {
            if (c.twist == AbandonedPictureFirst)
                land(frame, other, 360);
            if (c.twist == NeverPostedThenDropped) {
                land(frame, other, 0);
                pane.DropAhead();
                final.copyTo(frame);
            } else if (c.twist != NoAheadAtAll) {
                land(frame, final, 0);
            }
        });
        t.join();
        int changed = kKeep;
        cv::Mat expect = final.clone();
        expect.rowRange(0, kKeep).setTo(cv::Scalar(151, 151, 151));
        if (c.twist == DrawsMoreThanKept) {
            changed = frame.rows;
            expect.rowRange(300, 310).setTo(cv::Scalar(0, 0, 255));
        }
        if (c.twist == NoAheadAtAll)
            final.copyTo(frame);
        const QSize size = c.twist == ResizedBeforePost ? QSize(1000, 600) : QSize(1251, 704);
        if (c.twist == ResizedBeforePost) {
            pane.resize(size);
            QApplication::processEvents();
        }
        std::thread post([&] {
            if (c.twist == OtherFramePosted) {
                pane.Post(other, kKeep);
                EXPECT_EQ(cv::norm(Shown(pane.Latest()), PlainScale(other, size), cv::NORM_INF), 0);
            }
            expect.rowRange(0, kKeep).copyTo(frame.rowRange(0, kKeep));
            if (c.twist == DrawsMoreThanKept)
                expect.rowRange(300, 310).copyTo(frame.rowRange(300, 310));
            if (c.twist == KeptRowsNotScaledAgain)
                frame.rowRange(300, 310).setTo(cv::Scalar(0, 255, 0));
            pane.Post(frame, changed);
        });
        post.join();
        const QImage shown = pane.Latest();
        ASSERT_EQ(shown.size(), size);
        EXPECT_EQ(cv::norm(Shown(shown), PlainScale(expect, size), cv::NORM_INF), 0);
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
