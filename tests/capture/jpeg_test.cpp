// The camera sample decoder: the same pixels as the reference decoder, in
// every mode, into a reused buffer, and no allocation for what it refuses.
#include "capture/FrameImage.h"
#include "capture/JpegDecoder.h"
#include "picture/TjHandle.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <turbojpeg.h>

namespace {

std::vector<uchar> Jpeg(int w, int h, int quality = 85)
{
    cv::Mat img(h, w, CV_8UC3);
    cv::randu(img, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::GaussianBlur(img, img, cv::Size(7, 7), 2);
    cv::circle(img, cv::Point(w / 3, h / 2), h / 4, cv::Scalar(30, 40, 200), 5);
    std::vector<uchar> out;
    cv::imencode(".jpg", img, out, {cv::IMWRITE_JPEG_QUALITY, quality});
    return out;
}

// The camera's sampling (chroma halved across only), from unblurred noise
// with saturated blocks and hard edges: chroma over its whole range, and
// colours the conversion must clamp.
std::vector<uchar> Jpeg422(int w, int h, int quality = 95)
{
    cv::Mat img(h, w, CV_8UC3);
    cv::randu(img, cv::Scalar::all(0), cv::Scalar::all(256));
    const cv::Scalar saturated[] = {{0, 0, 255}, {255, 0, 0}, {0, 255, 0}, {255, 255, 255}, {0, 0, 0}};
    for (int k = 0; k < 5; ++k)
        img(cv::Rect(k * w / 5, h / 3, std::max(1, w / 7), std::max(1, h / 3))).setTo(saturated[k]);
    const TjHandle tj(tjInitCompress());
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    std::vector<uchar> out;
    if (tjCompress2(tj.get(), img.data, w, int(img.step[0]), h, TJPF_BGR, &buf, &size, TJSAMP_422, quality, 0) == 0)
        out.assign(buf, buf + size);
    tjFree(buf);
    return out;
}

struct DecodeCase {
    const char* name;
    int w, h, reduce;
    bool turn;
    bool s422 = false;
};

class JpegDecodeCase : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(JpegDecodeCase, MatchesTheReferenceDecoderExactly)
{
    const DecodeCase& c = GetParam();
    const std::vector<uchar> jpeg = c.s422 ? Jpeg422(c.w, c.h) : Jpeg(c.w, c.h);
    ASSERT_FALSE(jpeg.empty());
    int flag = cv::IMREAD_COLOR;
    if (c.reduce == 2) flag = cv::IMREAD_REDUCED_COLOR_2;
    if (c.reduce == 4) flag = cv::IMREAD_REDUCED_COLOR_4;
    if (c.reduce == 8) flag = cv::IMREAD_REDUCED_COLOR_8;
    cv::Mat ref = cv::imdecode(jpeg, flag);
    if (c.turn)
        cv::flip(ref, ref, -1);
    JpegDecoder d;
    cv::Mat frame;
    ASSERT_TRUE(d.Decode(jpeg.data(), jpeg.size(), frame, c.reduce, c.turn));
    ASSERT_EQ(frame.size(), ref.size());
    EXPECT_TRUE(HasPaddedRows(frame));
    EXPECT_EQ(cv::norm(frame, ref, cv::NORM_INF), 0);
}

const DecodeCase kDecodeCases[] = {
    {"Hd", 1280, 720, 1, false},
    {"HdTurned", 1280, 720, 1, true},
    {"VgaHalf", 640, 480, 2, false},
    {"OddWidthTurned", 801, 601, 1, true},    // rows padded, odd pixel in the middle
    {"OddWidthQuarter", 801, 601, 4, false},  // scaled size rounded up
    {"Eighth", 1280, 720, 8, true},
    // the camera's sampling, turned: read as planes and converted here
    {"Hd422Turned", 1280, 720, 1, true, true},
    {"OddWidth422Turned", 801, 601, 1, true, true},   // the last chroma sample covers one pixel
    {"Width33422Turned", 33, 9, 1, true, true},       // one vector block and a pixel, a band and a row
    {"Narrowest422Turned", 5, 3, 1, true, true},      // the narrowest read as planes
    {"Width4422Turned", 4, 2, 1, true, true},         // two chroma samples: the library's plain repetition
    {"Hd422", 1280, 720, 1, false, true},
    {"Hd422HalfTurned", 1280, 720, 2, true, true},
};
INSTANTIATE_TEST_SUITE_P(All, JpegDecodeCase, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JpegDecoderTest, ReusesItsFrameUnlessSomeoneHoldsIt)
{
    const std::vector<uchar> jpeg = Jpeg(320, 240);
    JpegDecoder d;
    cv::Mat frame;
    ASSERT_TRUE(d.Decode(jpeg.data(), jpeg.size(), frame));
    const uchar* first = frame.data;
    ASSERT_TRUE(d.Decode(jpeg.data(), jpeg.size(), frame));
    EXPECT_EQ(frame.data, first);   // no allocation per picture

    cv::Mat held = frame;           // the frame path kept a shallow copy
    held.setTo(cv::Scalar(1, 2, 3));
    ASSERT_TRUE(d.Decode(jpeg.data(), jpeg.size(), frame));
    EXPECT_NE(frame.data, held.data);
    EXPECT_EQ(held.at<cv::Vec3b>(5, 5), cv::Vec3b(1, 2, 3));
}

TEST(JpegDecoderTest, RefusesWhatItCannotUseWithoutAllocatingIt)
{
    std::vector<uchar> jpeg = Jpeg(64, 48);
    // announce 16000 x 16000 in the frame header (SOF0: FF C0 len P H H W W)
    for (size_t i = 2; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = 16000 >> 8; jpeg[i + 6] = 16000 & 0xFF;
            jpeg[i + 7] = 16000 >> 8; jpeg[i + 8] = 16000 & 0xFF;
            break;
        }
    JpegDecoder d;
    int w = 0, h = 0;
    ASSERT_TRUE(d.PeekSize(jpeg.data(), jpeg.size(), &w, &h));
    EXPECT_EQ(w, 16000);
    cv::Mat frame = CreateFrameImage(8, 8, 3);
    EXPECT_FALSE(d.Decode(jpeg.data(), jpeg.size(), frame));
    EXPECT_TRUE(frame.empty());

    const unsigned char garbage[] = {0xFF, 0xD8, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_FALSE(d.Decode(garbage, sizeof garbage, frame));
    EXPECT_FALSE(d.Decode(nullptr, 0, frame));
    EXPECT_TRUE(DecodeSample(garbage, sizeof garbage).empty());
}

TEST(JpegDecoderTest, TurnedAndPlainAgreeOnDamagedSamples)
{
    // A sample cut short or with a broken entropy stream still shows what
    // arrived, turned or not, the same pixels either way; a broken header
    // refuses both, and the decoder serves the next good picture.
    for (const std::vector<uchar>& good : {Jpeg(320, 240), Jpeg422(320, 240)}) {
        std::vector<uchar> cut(good.begin(), good.begin() + long(good.size() / 2));
        std::vector<uchar> scrambled = good;
        for (size_t i = scrambled.size() / 2; i < scrambled.size() / 2 + 40; ++i)
            scrambled[i] = uchar(i * 37);
        JpegDecoder d;
        for (const auto* sample : {&cut, &scrambled}) {
            cv::Mat plain, turned, flipped;
            ASSERT_TRUE(d.Decode(sample->data(), sample->size(), plain, 1, false));
            ASSERT_TRUE(d.Decode(sample->data(), sample->size(), turned, 1, true));
            cv::flip(plain, flipped, -1);
            EXPECT_EQ(cv::norm(turned, flipped, cv::NORM_INF), 0);
        }
        std::vector<uchar> header(good.begin(), good.begin() + 40);
        cv::Mat frame;
        EXPECT_FALSE(d.Decode(header.data(), header.size(), frame, 1, true));
        EXPECT_TRUE(frame.empty());
        ASSERT_TRUE(d.Decode(good.data(), good.size(), frame, 1, true));
        cv::Mat ref = cv::imdecode(good, cv::IMREAD_COLOR);
        cv::flip(ref, ref, -1);
        EXPECT_EQ(cv::norm(frame, ref, cv::NORM_INF), 0);
    }
}

// The offset of the first marker m (its FF byte), or 0.
size_t FindMarker(const std::vector<uchar>& j, uchar m)
{
    for (size_t i = 2; i + 4 < j.size();) {
        if (j[i] != 0xFF)
            return 0;
        if (j[i + 1] == m)
            return i;
        i += 2 + ((size_t(j[i + 2]) << 8) | j[i + 3]);
    }
    return 0;
}

// A damaged picture costs itself only: whatever the damage and the decode
// path, the same decoder then serves the next good picture, exactly.
class DamagedSample : public ::testing::TestWithParam<bool> {};

TEST_P(DamagedSample, NeverPoisonsTheNext)
{
    const std::vector<uchar> good = GetParam() ? Jpeg422(96, 64) : Jpeg(96, 64);
    auto damaged = [&](uchar marker, size_t at, uchar value) {
        std::vector<uchar> b = good;
        const size_t i = FindMarker(b, marker);
        EXPECT_NE(i, 0u);
        b[i + at] = value;
        return b;
    };
    const struct {
        const char* what;
        std::vector<uchar> bytes;
    } damages[] = {
        {"quantisation table index 15", damaged(0xDB, 4, 0x0F)},
        {"quantisation table precision 5", damaged(0xDB, 4, 0x50)},
        {"Huffman table class 7", damaged(0xC4, 4, 0x70)},
        {"frame header with no component", damaged(0xC0, 9, 0)},
        {"sampling factor 0", damaged(0xC0, 11, 0)},
        {"scan of 9 components", damaged(0xDA, 4, 9)},
        {"cut inside the quantisation table", std::vector<uchar>(good.begin(), good.begin() + long(FindMarker(good, 0xDB) + 30))},
    };
    struct Path {
        const char* what;
        int reduce;
        bool turn;
    };
    const Path paths[] = {{"plain", 1, false}, {"half", 2, false}, {"turned", 1, true}, {"turned half", 2, true}};
    for (const auto& dmg : damages)
        for (const Path& p : paths) {
            JpegDecoder d;
            int w = 0, h = 0;
            cv::Mat frame;
            d.PeekSize(dmg.bytes.data(), dmg.bytes.size(), &w, &h);
            d.Decode(dmg.bytes.data(), dmg.bytes.size(), frame, p.reduce, p.turn);
            EXPECT_TRUE(d.PeekSize(good.data(), good.size(), &w, &h)) << dmg.what << ", " << p.what;
            EXPECT_EQ(cv::Size(w, h), cv::Size(96, 64)) << dmg.what << ", " << p.what;
            ASSERT_TRUE(d.Decode(good.data(), good.size(), frame, p.reduce, p.turn)) << dmg.what << ", " << p.what;
            cv::Mat ref = cv::imdecode(good, p.reduce == 2 ? cv::IMREAD_REDUCED_COLOR_2 : cv::IMREAD_COLOR);
            if (p.turn)
                cv::flip(ref, ref, -1);
            EXPECT_EQ(cv::norm(frame, ref, cv::NORM_INF), 0) << dmg.what << ", " << p.what;
        }
    // The USB sample path's decoder (one per thread) likewise.
    for (const auto& dmg : damages) {
        DecodeSample(dmg.bytes.data(), dmg.bytes.size());
        EXPECT_FALSE(DecodeSample(good.data(), good.size()).empty()) << dmg.what;
    }
}
INSTANTIATE_TEST_SUITE_P(JpegDecoderTest, DamagedSample, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Sampling422" : "Sampling420"); });

// The rows of a turned picture are announced as they land, from the bottom
// up, and each announced row already holds its final pixels.
TEST(JpegDecoderTest, TurnedRowsAreAnnouncedFinalFromTheBottomUp)
{
    const struct { cv::Size size; bool s422; } cases[] = {
        {{1280, 720}, false}, {{801, 601}, false}, {{1280, 720}, true}, {{801, 601}, true}};
    for (const auto& [size, s422] : cases) {
        SCOPED_TRACE(testing::Message() << size.width << (s422 ? " 4:2:2" : " 4:2:0"));
        const std::vector<uchar> jpeg = s422 ? Jpeg422(size.width, size.height) : Jpeg(size.width, size.height);
        cv::Mat ref = cv::imdecode(jpeg, cv::IMREAD_COLOR);
        cv::flip(ref, ref, -1);
        JpegDecoder d;
        cv::Mat frame = CreateFrameImage(size.width, size.height, 3);
        frame.setTo(cv::Scalar::all(3));
        std::vector<int> calls;
        bool final = true;
        const JpegDecoder::RowsReady ready = [&](const cv::Mat& f, int from) {
            calls.push_back(from);
            if (from < f.rows && cv::norm(f.rowRange(from, f.rows), ref.rowRange(from, f.rows), cv::NORM_INF) != 0)
                final = false;
        };
        ASSERT_TRUE(d.Decode(jpeg.data(), jpeg.size(), frame, 1, true, 10000, ready));
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(calls.front(), size.height);
        EXPECT_EQ(calls.back(), 0);
        EXPECT_TRUE(std::is_sorted(calls.rbegin(), calls.rend()));
        EXPECT_TRUE(final);
        EXPECT_EQ(cv::norm(frame, ref, cv::NORM_INF), 0);
    }
}

} // namespace
