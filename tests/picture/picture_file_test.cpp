// Picture files without OpenCV's codec module: what is written is what is
// read back, by us and by an independent reader, and bad files cost nothing.
#include "picture/PictureCodec.h"

#include <gtest/gtest.h>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <cstring>

namespace {

// A picture with an edge, gradients and odd sizes (rows need padding);
// no wrap-around, which JPEG could not keep within a bound.
cv::Mat Card(int w, int h, int channels)
{
    cv::Mat m(h, w, CV_8UC(channels));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c)
                m.ptr(y)[x * channels + c] = cv::saturate_cast<uchar>(20 + x * 120 / w + y * 60 / h + c * 20 + (x > w / 2 ? 40 : 0));
    return m;
}

double MaxDiff(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF); }

QByteArray Bytes(const std::vector<uint8_t>& v) { return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size())); }

uint32_t U32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

}  // namespace

TEST(PictureCodec, RoundTripsEveryFormatAndChannelCount)
{
    struct Case { const char* ext; int channels; double tolerance; } cases[] = {
        {".bmp", 3, 0}, {".bmp", 1, 0}, {".bmp", 4, 0},
        {".png", 3, 0}, {".png", 1, 0}, {".png", 4, 0},
        {".jpg", 3, 60}, {".jpeg", 1, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " x" + std::to_string(c.channels));
        const cv::Mat card = Card(37, 23, c.channels);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(picture::Encode(card, c.ext, bytes, 95));
        const cv::Mat back = picture::Decode(bytes, picture::Channels::AsStored);
        ASSERT_EQ(back.size(), card.size());
        ASSERT_EQ(back.channels(), c.channels);
        EXPECT_LE(MaxDiff(back, card), c.tolerance);
        // JPEG: close on average too, not only within the bound
        if (c.tolerance > 0) {
            EXPECT_LT(cv::norm(back, card, cv::NORM_L1) / double(card.total() * card.channels()), 4.0);
        }

        // An independent reader sees the same colours (BGR order kept).
        const QImage q = QImage::fromData(Bytes(bytes));
        ASSERT_FALSE(q.isNull());
        const QRgb p = q.pixel(30, 5);
        const uchar* src = card.ptr(5) + 30 * c.channels;
        const int blue = src[0], green = c.channels == 1 ? src[0] : src[1], red = c.channels == 1 ? src[0] : src[2];
        EXPECT_NEAR(qBlue(p), blue, c.tolerance + 0.5);
        EXPECT_NEAR(qGreen(p), green, c.tolerance + 0.5);
        EXPECT_NEAR(qRed(p), red, c.tolerance + 0.5);
    }
}

TEST(PictureCodec, ColourAndGrayAreMadeFromWhateverIsStored)
{
    const cv::Mat colour = Card(16, 9, 3);
    std::vector<uint8_t> bmp;
    ASSERT_TRUE(picture::Encode(colour, ".bmp", bmp));
    const cv::Mat gray = picture::Decode(bmp, picture::Channels::Gray);
    ASSERT_EQ(gray.type(), CV_8UC1);
    const uchar* s = colour.ptr(4) + 3 * 7;
    EXPECT_NEAR(gray.at<uchar>(4, 7), 0.114 * s[0] + 0.587 * s[1] + 0.299 * s[2], 2);

    std::vector<uint8_t> grayBmp;
    ASSERT_TRUE(picture::Encode(Card(16, 9, 1), ".bmp", grayBmp));
    const cv::Mat wide = picture::Decode(grayBmp, picture::Channels::Colour);
    ASSERT_EQ(wide.type(), CV_8UC3);
    EXPECT_EQ(wide.at<cv::Vec3b>(2, 3), cv::Vec3b::all(Card(16, 9, 1).at<uchar>(2, 3)));
}

TEST(PictureCodec, SnapshotBmpIsAPlain24BitFile)
{
    const cv::Mat card = Card(5, 3, 3);   // 15 bytes a row, padded to 16
    std::vector<uint8_t> b;
    ASSERT_TRUE(picture::Encode(card, ".BMP", b));
    ASSERT_EQ(b.size(), 54u + 16 * 3);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(U32(b, 2), b.size());
    EXPECT_EQ(U32(b, 10), 54u);
    EXPECT_EQ(U32(b, 14), 40u);
    EXPECT_EQ(U32(b, 18), 5u);
    EXPECT_EQ(U32(b, 22), 3u);   // positive: bottom-up
    EXPECT_EQ(b[28], 24);
    EXPECT_EQ(U32(b, 30), 0u);   // no compression
    // the last row of the picture comes first
    EXPECT_EQ(std::memcmp(&b[54], card.ptr(2), 15), 0);
    EXPECT_EQ(b[54 + 15], 0);
}

TEST(PictureCodec, ReadsBmpVariantsOthersWrite)
{
    const cv::Mat card = Card(21, 11, 3);
    QImage rgb(card.data, card.cols, card.rows, int(card.step[0]), QImage::Format_BGR888);
    struct Case { const char* name; QImage image; } cases[] = {
        {"32-bit", rgb.convertToFormat(QImage::Format_RGB32)},
        {"8-bit palette", rgb.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither)},
        {"1-bit", rgb.convertToFormat(QImage::Format_Mono)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes;
        QBuffer buf(&bytes);
        buf.open(QIODevice::WriteOnly);
        ASSERT_TRUE(c.image.save(&buf, "BMP"));
        const cv::Mat m = picture::Decode(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
        ASSERT_EQ(m.type(), CV_8UC3);
        ASSERT_EQ(m.size(), card.size());
        const QRgb p = c.image.pixel(9, 6);
        EXPECT_EQ(m.at<cv::Vec3b>(6, 9), cv::Vec3b(uchar(qBlue(p)), uchar(qGreen(p)), uchar(qRed(p))));
    }
}

TEST(PictureCodec, BadFilesAreRefusedWithoutTheirPixels)
{
    std::vector<uint8_t> jpeg, bmp;
    ASSERT_TRUE(picture::Encode(Card(320, 240, 3), ".jpg", jpeg));
    ASSERT_TRUE(picture::Encode(Card(64, 48, 3), ".bmp", bmp));
    // JPEG frame header: FF C0, length, precision, height, width
    std::vector<uint8_t> hugeJpeg = jpeg;
    for (size_t i = 2; i + 8 < hugeJpeg.size(); ++i)
        if (hugeJpeg[i] == 0xFF && hugeJpeg[i + 1] == 0xC0) {
            hugeJpeg[i + 5] = hugeJpeg[i + 6] = hugeJpeg[i + 7] = hugeJpeg[i + 8] = 0xEA;   // 60000 x 60000
            break;
        }
    std::vector<uint8_t> hugeBmp = bmp;
    hugeBmp[18] = hugeBmp[22] = 0x60;   // 60000 x 60000
    hugeBmp[19] = hugeBmp[23] = 0xEA;
    struct Case { const char* name; std::vector<uint8_t> bytes; } cases[] = {
        {"empty", {}},
        {"junk", std::vector<uint8_t>(300, 0x5A)},
        {"JPEG start only", {0xFF, 0xD8, 0xFF}},
        {"JPEG announcing 60000 x 60000", hugeJpeg},
        {"BMP announcing 60000 x 60000", hugeBmp},
        {"BMP header only", std::vector<uint8_t>(bmp.begin(), bmp.begin() + 54)},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(picture::Decode(c.bytes).empty()) << c.name;

    // A JPEG cut short still shows its top, as a camera's picture would.
    const std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + long(jpeg.size() * 2 / 3));
    const cv::Mat top = picture::Decode(cut);
    ASSERT_EQ(top.size(), cv::Size(320, 240));
    EXPECT_LE(MaxDiff(top.rowRange(0, 16), Card(320, 240, 3).rowRange(0, 16)), 30);
}

TEST(PictureCodec, WriteIsWholeOrNothing)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const cv::Mat card = Card(8, 8, 3);
    EXPECT_TRUE(picture::Write(base + "/a.png", card));
    EXPECT_EQ(MaxDiff(picture::Read(base + "/a.png"), card), 0);
    struct Case { const char* name; std::string path; cv::Mat img; } cases[] = {
        {"unknown format", base + "/a.tiff", card},
        {"no extension", base + "/a", card},
        {"no folder", base + "/missing/a.bmp", card},
        {"16-bit picture", base + "/b.png", cv::Mat(4, 4, CV_16UC1, cv::Scalar(7))},
        {"empty picture", base + "/c.bmp", cv::Mat()},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(picture::Write(c.path, c.img)) << c.name;
        EXPECT_FALSE(QFile::exists(QString::fromStdString(c.path))) << c.name;
    }
    // a failed write leaves the earlier file as it was
    EXPECT_FALSE(picture::Write(base + "/a.png", cv::Mat()));
    EXPECT_EQ(MaxDiff(picture::Read(base + "/a.png"), card), 0);
    // a folder or a pipe is not read
    EXPECT_TRUE(picture::Read(base).empty());
    EXPECT_TRUE(picture::Read("/dev/zero").empty());
}
