// Frame images (padding, sample decoding) and the video pane's mailbox.
#include "capture/FrameImage.h"
#include "capture/FramePane.h"

#include <QApplication>
#include <QImage>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/imgcodecs.hpp>
#include <thread>

namespace {

std::vector<uchar> Jpeg(int w, int h)
{
    cv::Mat img(h, w, CV_8UC3, cv::Scalar(30, 60, 200));
    std::vector<uchar> out;
    cv::imencode(".jpg", img, out);
    return out;
}

TEST(FrameImage, RowsArePaddedToFourBytes)
{
    for (int w : {1280, 640, 641, 642, 643, 1}) {
        const cv::Mat img = CreateFrameImage(w, 3);
        ASSERT_FALSE(img.empty()) << w;
        EXPECT_EQ(img.type(), CV_8UC3);
        EXPECT_EQ(img.cols, w);
        EXPECT_EQ(int(img.step[0]), (3 * w + 3) & ~3) << w;
        EXPECT_TRUE(HasPaddedRows(img));
    }
    EXPECT_TRUE(CreateFrameImage(1280, 720).isContinuous());
    for (auto [w, h] : {std::pair{0, 10}, {10, 0}, {-1, 5}, {10000, 1}})
        EXPECT_TRUE(CreateFrameImage(w, h).empty()) << w << "x" << h;
    // the view owns its buffer: it outlives the function that made it
    cv::Mat copy = CopyToFrameImage(cv::Mat(2, 643, CV_8UC3, cv::Scalar(9, 8, 7)));
    EXPECT_EQ(copy.at<cv::Vec3b>(1, 642), cv::Vec3b(9, 8, 7));
}

TEST(FrameImage, DecodesSamplesFullAndReduced)
{
    const std::vector<uchar> j = Jpeg(1280, 720);
    struct { int reduce; cv::Size size; } cases[] = {{1, {1280, 720}}, {2, {640, 360}}, {4, {320, 180}}, {8, {160, 90}}};
    for (const auto& c : cases) {
        const cv::Mat img = DecodeSample(j.data(), j.size(), c.reduce);
        ASSERT_FALSE(img.empty());
        EXPECT_EQ(img.size(), c.size);
        EXPECT_EQ(img.type(), CV_8UC3);
        EXPECT_TRUE(HasPaddedRows(img));
    }
    // odd width: padded after decoding
    const std::vector<uchar> odd = Jpeg(643, 5);
    EXPECT_TRUE(HasPaddedRows(DecodeSample(odd.data(), odd.size())));
}

TEST(FrameImage, SamplesThatAreNotJpegGiveNothing)
{
    const std::vector<uchar> good = Jpeg(64, 48);
    std::vector<std::vector<uchar>> bad = {
        {},
        {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'},
        {0xFF, 0xD8},                                   // too short
        std::vector<uchar>(good.begin(), good.begin() + 20),   // header only
        {0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    std::vector<uchar> noise(5000);
    cv::randu(noise, 0, 255);
    noise[0] = 0xFF;
    noise[1] = 0xD8;
    bad.push_back(noise);
    for (size_t i = 0; i < bad.size(); ++i)
        EXPECT_TRUE(DecodeSample(bad[i].data(), bad[i].size()).empty()) << i;
    EXPECT_TRUE(DecodeSample(nullptr, 100).empty());
}

QImage Solid(int w, int h, QRgb c)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

TEST(FramePane, LatestWinsAndPaintsStretched)
{
    FramePane pane;
    pane.resize(200, 100);
    pane.show();
    EXPECT_EQ(pane.grab().toImage().pixel(100, 50), qRgb(0, 0, 0));   // black when empty

    pane.Post(Solid(4, 4, qRgb(255, 0, 0)));
    pane.Post(Solid(4, 4, qRgb(0, 255, 0)));
    pane.Post(cv::Mat(2, 2, CV_8UC3, cv::Scalar(255, 0, 0)));         // BGR blue
    EXPECT_EQ(pane.DropCount(), 2u);
    EXPECT_EQ(pane.PostCount(), 3u);
    QApplication::processEvents();
    const QImage shown = pane.grab().toImage();
    EXPECT_EQ(shown.pixel(0, 0), qRgb(0, 0, 255));
    EXPECT_EQ(shown.pixel(199, 99), qRgb(0, 0, 255));
    EXPECT_EQ(pane.SafeSize(), QSize(200, 100));

    pane.Clear();
    QApplication::processEvents();
    EXPECT_EQ(pane.grab().toImage().pixel(100, 50), qRgb(0, 0, 0));
}

TEST(FramePane, PostsFromAnotherThread)
{
    FramePane pane;
    pane.resize(64, 48);
    pane.show();
    std::thread t([&] {
        for (int i = 0; i < 200; ++i)
            pane.Post(cv::Mat(48, 64, CV_8UC3, cv::Scalar(0, i, 0)));
    });
    while (pane.PostCount() < 200)
        QApplication::processEvents();
    t.join();
    QApplication::processEvents();
    EXPECT_EQ(pane.Latest().pixel(0, 0), qRgb(0, 199, 0));
    EXPECT_EQ(pane.grab().toImage().pixel(10, 10), qRgb(0, 199, 0));
}

TEST(FramePane, FramesAreScaledToThePaneBeforeTheUiThreadPaints)
{
    FramePane pane;
    pane.resize(160, 90);
    pane.show();
    QApplication::processEvents();
    cv::Mat frame(72, 128, CV_8UC3, cv::Scalar(0, 0, 255));   // red
    cv::rectangle(frame, cv::Rect(64, 0, 64, 72), cv::Scalar(255, 0, 0), cv::FILLED);
    std::thread t([&] { pane.Post(frame); });
    t.join();
    EXPECT_EQ(pane.Latest().size(), QSize(160, 90));
    EXPECT_EQ(pane.PostedSize(), QSize(128, 72));
    QApplication::processEvents();
    const QImage shown = pane.grab().toImage();
    EXPECT_EQ(shown.pixel(10, 45), qRgb(255, 0, 0));
    EXPECT_EQ(shown.pixel(150, 45), qRgb(0, 0, 255));
}

} // namespace
