// The live view's pixel passes: the shuffled mirror and scaler give the
// same bytes as the plain ones at every width that meets a block edge, and
// the scaled picture keeps what an operator must see (thin lines, flat
// colours). A frame shared with the pane is painted straight into the
// window's backing store, exactly.
#include "capture/FrameImage.h"
#include "common/Wait.h"
#include "view/FramePane.h"
#include "view/PixelKernels.h"

#include <QApplication>
#include <QBackingStore>
#include <QPainter>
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

// A 4:2:2 row as the decoder hands it over: chroma with its edge samples
// repeated one place beyond each end.
struct YuvRow {
    std::vector<uint8_t> y, cb, cr;
    explicit YuvRow(int n) : y(size_t(n)), cb(size_t((n + 1) / 2) + 34), cr(cb.size()) {}
    const uint8_t* Cb() const { return cb.data() + 1; }
    const uint8_t* Cr() const { return cr.data() + 1; }
    void RepeatEdges(int n)
    {
        const size_t c = size_t((n + 1) / 2);
        for (auto* v : {&cb, &cr}) {
            (*v)[0] = (*v)[1];
            (*v)[c + 1] = (*v)[c];
        }
    }
};

cv::Mat YuvToBgrMirrored(const YuvRow& row, int n, bool plain)
{
    cv::Mat out = CreateFrameImage(n, 1);
    out.setTo(cv::Scalar::all(7));
    (plain ? pixels::Yuv422RowToBgrMirroredPlain : pixels::Yuv422RowToBgrMirrored)(row.y.data(), row.Cb(), row.Cr(),
                                                                                  n, out.data);
    return out;
}

TEST(PixelKernels, YuvRowsMatchThePlainConversionAtEveryBlockEdge)
{
    cv::RNG rng(5);
    for (int n : {5, 6, 31, 32, 33, 34, 63, 64, 65, 95, 96, 97, 801, 1280, 1281}) {
        YuvRow row(n);
        for (auto* v : {&row.y, &row.cb, &row.cr})
            for (auto& b : *v)
                b = uint8_t(rng.uniform(0, 256));
        row.RepeatEdges(n);
        for (int bytes : {32, 64}) {
            if (pixels::UseRegisterBytes(bytes) != bytes)
                continue;
            EXPECT_EQ(cv::norm(YuvToBgrMirrored(row, n, false), YuvToBgrMirrored(row, n, true), cv::NORM_INF), 0)
                << "width " << n << ", " << bytes << "-byte registers";
        }
    }
    pixels::UseRegisterBytes(64);
}

// Every chroma pair at the darkest, the brightest and a middle luma: each
// pair fills a run of three samples, so the middle sample's two pixels see
// it unmixed (and clamped at both ends of the range).
TEST(PixelKernels, YuvRowsMatchThePlainConversionForEveryColour)
{
    constexpr int n = 2 * 3 * 256;
    for (int bytes : {32, 64})
    for (int luma : {0, 128, 255})
        for (int cb = 0; cb < 256; ++cb) {
            YuvRow row(n);
            std::fill(row.y.begin(), row.y.end(), uint8_t(luma));
            std::fill(row.cb.begin(), row.cb.end(), uint8_t(cb));
            for (int i = 0; i < n / 2; ++i)
                row.cr[size_t(i) + 1] = uint8_t(i / 3);
            row.RepeatEdges(n);
            if (pixels::UseRegisterBytes(bytes) != bytes)
                continue;   // no registers that wide here
            ASSERT_EQ(cv::norm(YuvToBgrMirrored(row, n, false), YuvToBgrMirrored(row, n, true), cv::NORM_INF), 0)
                << "luma " << luma << ", cb " << cb << ", " << bytes << "-byte registers";
        }
    pixels::UseRegisterBytes(64);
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
    for (int bytes : {16, 32, 64}) {
        if (pixels::UseRegisterBytes(bytes) != bytes)
            continue;   // no registers that wide here
        cv::Mat fast(c.dh, c.dw, CV_8UC4, cv::Scalar::all(7));
        ASSERT_TRUE(
            pixels::ScaleBgrToRgb32(src.data, c.sw, c.sh, src.step[0], fast.data, c.dw, c.dh, fast.step[0]));
        EXPECT_EQ(cv::norm(fast, plain, cv::NORM_INF), 0) << bytes << "-byte registers";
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

// A picture painted rectangle by rectangle (a repaint around what lies over
// the pane, cuts off the block grid) is byte for byte the whole one, and
// nothing outside each rectangle is written.
TEST(PixelKernels, RectanglesScaledApartMakeTheWhole)
{
    const struct { int sw, sh, dw, dh; } sizes[] = {
        {1280, 720, 1251, 704}, {1280, 720, 1920, 1080}, {640, 480, 1251, 938}, {1280, 720, 640, 360}, {33, 17, 20, 9},
    };
    for (const auto& c : sizes) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
        const cv::Mat src = Noise(c.sw, c.sh, 11);
        cv::Mat whole(c.dh, c.dw, CV_8UC4);
        pixels::ScaleBgrToRgb32Plain(src.data, c.sw, c.sh, src.step[0], whole.data, c.dw, c.dh, whole.step[0]);
        const std::vector<int> xs = {0, 1, 7, 9, 13, c.dw / 2 + 3, c.dw - 1, c.dw};
        const std::vector<int> ys = {0, 2, c.dh / 3, c.dh - 1, c.dh};
        for (int bytes : {16, 32, 64}) {
            if (pixels::UseRegisterBytes(bytes) != bytes)
                continue;
            // the picture at an odd place in a larger store, as in a window
            cv::Mat store(c.dh + 3, c.dw + 5, CV_8UC4, cv::Scalar::all(7));
            cv::Mat placed = store(cv::Rect(3, 1, c.dw, c.dh));
            for (size_t i = 0; i + 1 < xs.size(); ++i)
                for (size_t j = 0; j + 1 < ys.size(); ++j) {
                    const int x0 = std::min(xs[i], c.dw), x1 = std::min(xs[i + 1], c.dw);
                    const int y0 = std::min(ys[j], c.dh), y1 = std::min(ys[j + 1], c.dh);
                    if (x0 >= x1 || y0 >= y1)
                        continue;
                    cv::Mat before = store.clone();
                    ASSERT_TRUE(pixels::ScaleBgrToRgb32Rect(src.data, c.sw, c.sh, src.step[0],
                                                            placed.ptr(y0) + 4 * x0, c.dw, c.dh, placed.step[0],
                                                            x0, y0, x1, y1));
                    cv::Mat outside = store != before;
                    outside(cv::Rect(3 + x0, 1 + y0, x1 - x0, y1 - y0)).setTo(cv::Scalar::all(0));
                    ASSERT_EQ(cv::countNonZero(outside.reshape(1)), 0) << "wrote outside " << x0 << "," << y0;
                }
            EXPECT_EQ(cv::norm(placed, whole, cv::NORM_INF), 0) << bytes << "-byte registers";
        }
        // a rectangle beyond the picture is refused whole
        cv::Mat spare(c.dh, c.dw, CV_8UC4, cv::Scalar::all(5));
        EXPECT_FALSE(pixels::ScaleBgrToRgb32Rect(src.data, c.sw, c.sh, src.step[0], spare.data, c.dw, c.dh,
                                                 spare.step[0], 0, 0, c.dw + 1, c.dh));
        EXPECT_EQ(cv::countNonZero(spare.reshape(1) != 5), 0);
    }
    pixels::UseRegisterBytes(64);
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

// A frame shrunk to less than half (a 5-megapixel camera in the pane) is
// averaged down first: no one-pixel line falls between the samples, and a
// flat colour stays exact.
TEST(FramePane, ShrinksBeyondHalfLoseNoLine)
{
    FramePane pane;
    pane.resize(939, 704);
    pane.show();
    QApplication::processEvents();
    const cv::Scalar ground(40, 90, 160);
    cv::Mat frame = CreateFrameImage(2592, 1944);
    frame.setTo(ground);
    for (int x = 4; x < 2592; x += 9)
        frame.col(x).setTo(cv::Scalar::all(255));
    std::thread t([&] { pane.PostShared(frame); });
    t.join();
    const QImage shown = pane.Latest();
    ASSERT_EQ(shown.size(), QSize(939, 704));
    for (int x = 4; x < 2592; x += 9) {
        const int near = int((x + 0.5) * 939 / 2592);
        int best = 0;
        for (int d = std::max(0, near - 1); d <= std::min(938, near + 1); ++d)
            best = std::max(best, qBlue(shown.pixel(d, 352)));
        EXPECT_GE(best, 40 + 20) << "the line at column " << x << " vanished";
    }
    cv::Mat flat = CreateFrameImage(2592, 1944);
    flat.setTo(ground);
    pane.PostShared(flat);
    EXPECT_EQ(pane.Latest().pixel(470, 352), qRgb(160, 90, 40));
}

// An opaque widget: the pane's paint leaves its place alone.
struct Magenta : QWidget {
    explicit Magenta(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(255, 0, 255)); }
};

// A shared frame is scaled as the pane paints, straight into the window's
// backing store: whatever lies over the pane, its shape and size, the store
// holds exactly the scaled frame where the pane shows it, and nothing else
// of the store changes.
TEST(FramePane, SharedFramesArePaintedExactlyIntoTheBackingStore)
{
    enum Twist { None, OpaqueChildOver, KeepAspect, ResizedBeforePaint, NewerFramePosted };
    const struct { const char* name; Twist twist; } cases[] = {
        {"plain", None},
        {"an opaque widget over part of the pane", OpaqueChildOver},
        {"aspect kept, black beside", KeepAspect},
        {"the pane resized after the post", ResizedBeforePaint},
        {"a newer frame posted before the paint", NewerFramePosted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.resize(1300, 760);
        auto* pane = new FramePane(&window);
        pane->setGeometry(13, 27, 1251, 704);   // off the register grid
        QWidget* over = nullptr;
        if (c.twist == OpaqueChildOver) {
            over = new Magenta(pane);
            over->setGeometry(301, 101, 203, 57);
        }
        if (c.twist == KeepAspect)
            pane->SetKeepAspect(true);
        window.show();
        QApplication::processEvents();
        QImage* store = static_cast<QImage*>(window.backingStore()->paintDevice());
        ASSERT_EQ(window.backingStore()->paintDevice()->devType(), QInternal::Image);
        const cv::Mat frame = Noise(c.twist == KeepAspect ? 640 : 1280, c.twist == KeepAspect ? 480 : 720, 31);
        std::thread post([&] {
            if (c.twist == NewerFramePosted)
                pane->PostShared(Noise(1280, 720, 32));
            pane->PostShared(frame);
        });
        post.join();
        if (c.twist == ResizedBeforePaint)
            pane->resize(1000, 600);
        const QImage before = store->copy();

        const QRect picture = c.twist == KeepAspect ? FramePane::FitRect(QSize(640, 480), pane->size()) : pane->rect();
        const cv::Mat shown = Shown(*store)(cv::Rect(13 + picture.x(), 27 + picture.y(), picture.width(), picture.height()));
        cv::Mat expect = PlainScale(frame, picture.size());
        if (over)
            expect(cv::Rect(over->x(), over->y(), over->width(), over->height())).setTo(cv::Scalar(255, 0, 255, 255));
        WaitFor([&] { return cv::norm(shown, expect, cv::NORM_INF) == 0; }, 3000);
        EXPECT_EQ(cv::norm(shown, expect, cv::NORM_INF), 0);
        // outside the pane (as it was laid out first) the store is as it
        // was; beside a kept aspect, black
        cv::Mat changed = Shown(*store) != Shown(before);
        changed(cv::Rect(13, 27, 1251, 704)).setTo(cv::Scalar::all(0));
        EXPECT_EQ(cv::countNonZero(changed.reshape(1)), 0);
        if (c.twist == KeepAspect) {
            EXPECT_EQ(store->pixel(13, 27 + 300), qRgb(0, 0, 0));
            EXPECT_EQ(store->pixel(13 + 1250, 27 + 300), qRgb(0, 0, 0));
        }
        // painted elsewhere (a grab), the same picture
        EXPECT_EQ(cv::norm(Shown(pane->grab().toImage().convertToFormat(QImage::Format_RGB32))(
                               cv::Rect(picture.x(), picture.y(), picture.width(), picture.height())),
                           expect, cv::NORM_INF),
                  0);
    }
}

// The pane holds a shared frame by reference: its count tells the decoder
// not to write into that buffer while it may still be painted. Latest makes
// the picture once per frame; a frame that is only a view of another's
// memory is copied at once.
TEST(FramePane, SharedFramesAreHeldNotCopied)
{
    FramePane pane;
    pane.resize(1251, 704);
    pane.show();
    QApplication::processEvents();
    cv::Mat frame = Noise(1280, 720, 41);
    pane.PostShared(frame);
    EXPECT_GT(frame.u->refcount, 1);
    quint64 gen = 0, again = 0;
    EXPECT_EQ(pane.LatestFrame(&gen).data, frame.data);   // the frame itself, for the quality light
    const QImage first = pane.Latest();
    EXPECT_EQ(cv::norm(Shown(first), PlainScale(frame, QSize(1251, 704)), cv::NORM_INF), 0);
    EXPECT_EQ(pane.Latest().cacheKey(), first.cacheKey());   // one picture per frame, not one per call
    EXPECT_EQ(pane.PostedSize(), QSize(1280, 720));

    cv::Mat foreign = Noise(1280, 720, 42);
    const cv::Mat original = foreign.clone();
    const cv::Mat view(720, 1280, CV_8UC3, foreign.data, foreign.step[0]);
    pane.PostShared(view);
    EXPECT_EQ(frame.u->refcount, 1);   // let go of
    EXPECT_TRUE(pane.LatestFrame(&again).empty());
    EXPECT_NE(again, gen);
    foreign.setTo(cv::Scalar::all(0));
    EXPECT_EQ(cv::norm(Shown(pane.Latest()), PlainScale(original, QSize(1251, 704)), cv::NORM_INF), 0);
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
