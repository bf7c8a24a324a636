// Frame images: padding and sample decoding.
#include "capture/FrameImage.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/imgcodecs.hpp>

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

} // namespace
