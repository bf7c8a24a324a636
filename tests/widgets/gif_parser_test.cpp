// The GIF block parser on hand-made files: frames, delays, disposal, colour
// tables, extensions, and broken input of every kind.
#include "gif_encoder.h"
#include "widgets/GifParser.h"

#include <gtest/gtest.h>
#include <QImage>
#include <cstring>
#include <random>

using namespace giftest;

namespace {
const std::vector<QRgb> kPalette = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)};

gif::GifParser Parse(const QByteArray& b)
{
    return gif::GifParser(reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size()));
}

QImage Decode(const gif::FrameData& f)
{
    QImage img;
    img.loadFromData(f.bytes.data(), int(f.bytes.size()), "GIF");
    return img;
}

QByteArray ThreeFrames()
{
    std::vector<Frame> frames = {Solid(0, 0, 8, 6, 0, 5, 1), Solid(2, 1, 4, 3, 1, 12, 2), Solid(1, 2, 3, 2, 2, 0, 3)};
    frames[1].before = Comment("between");
    return MakeGif(8, 6, kPalette, frames, Netscape());
}
}  // namespace

TEST(GifParser, HeaderAndGlobalTable)
{
    const QByteArray b = ThreeFrames();
    auto p = Parse(b);
    ASSERT_TRUE(p.IsGif());
    EXPECT_EQ(p.Width(), 8);
    EXPECT_EQ(p.Height(), 6);
    EXPECT_EQ(p.GlobalTableSize(), 12);  // 4 colours: 3 * 2^(1+1)
    EXPECT_EQ(p.FirstBlockOffset(), 25);

    const QByteArray none = MakeGif(3, 2, {}, {Solid(0, 0, 3, 2, 0)});
    EXPECT_EQ(Parse(none).GlobalTableSize(), 0);
    EXPECT_EQ(Parse(none).FirstBlockOffset(), 13);
}

TEST(GifParser, SignatureMustBeAKnownVersion)
{
    QByteArray b = ThreeFrames();
    for (const char* v : {"GIF87a", "GIF89a"}) {
        b.replace(0, 6, v);
        EXPECT_TRUE(gif::GifParser::IsGif(reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size()))) << v;
    }
    for (const char* v : {"GIF88a", "GIF89b", "gif89a", "PNG89a"}) {
        b.replace(0, 6, v);
        auto p = Parse(b);
        EXPECT_FALSE(p.IsGif()) << v;
        EXPECT_EQ(p.CountGraphicBlocks(), 0) << v;
        EXPECT_FALSE(p.ExtractFrame().has_value()) << v;
    }
    // A bare signature without its screen descriptor is not a GIF.
    EXPECT_FALSE(gif::GifParser::IsGif(reinterpret_cast<const uint8_t*>("GIF89a\x01\x00"), 8));
}

TEST(GifParser, FramesDelaysDisposalAndPositions)
{
    const QByteArray b = ThreeFrames();
    auto p = Parse(b);
    EXPECT_EQ(p.CountGraphicBlocks(), 3);
    const auto frames = p.ExtractAll();
    ASSERT_EQ(frames.size(), 3u);
    struct Want { int x, y, cx, cy, delay, disposal; QRgb colour; };
    const Want want[] = {{0, 0, 8, 6, 5, 1, kPalette[0]}, {2, 1, 4, 3, 12, 2, kPalette[1]}, {1, 2, 3, 2, 0, 3, kPalette[2]}};
    for (size_t i = 0; i < 3; ++i) {
        const auto& f = frames[i];
        const Want& w = want[i];
        EXPECT_EQ(f.x, w.x) << i;
        EXPECT_EQ(f.y, w.y) << i;
        EXPECT_EQ(f.cx, w.cx) << i;
        EXPECT_EQ(f.cy, w.cy) << i;
        EXPECT_EQ(f.nDelay, w.delay) << i;
        EXPECT_EQ(f.nDisposal, w.disposal) << i;
        // A stand-alone GIF: the file's header and table, the frame, a trailer.
        ASSERT_GT(f.bytes.size(), 26u);
        EXPECT_EQ(std::memcmp(f.bytes.data(), b.constData(), 25), 0) << i;
        EXPECT_EQ(f.bytes[25], 0x21) << i;  // starts with its graphic control extension
        EXPECT_EQ(f.bytes[26], 0xF9) << i;
        EXPECT_EQ(f.bytes.back(), 0x3B) << i;
        const QImage img = Decode(f);
        ASSERT_FALSE(img.isNull()) << i;
        EXPECT_EQ(img.pixel(w.x, w.y), w.colour) << i;
    }
    EXPECT_FALSE(p.ExtractFrame().has_value());
}

TEST(GifParser, FrameWithoutGraphicControlAndWithLocalTable)
{
    Frame plain = Solid(0, 0, 2, 2, 1);
    plain.gce = false;
    Frame local = Solid(0, 0, 2, 2, 0, 7, 2);
    local.localTable = {qRgb(10, 20, 30), qRgb(40, 50, 60), qRgb(70, 80, 90)};
    const QByteArray b = MakeGif(2, 2, kPalette, {plain, local});
    auto p = Parse(b);
    EXPECT_EQ(p.CountGraphicBlocks(), 2);
    const auto frames = p.ExtractAll();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].nDelay, -1);
    EXPECT_EQ(frames[0].nDisposal, 0);
    EXPECT_EQ(frames[0].bytes[25], 0x2C);  // starts with the image itself
    EXPECT_EQ(Decode(frames[0]).pixel(0, 0), kPalette[1]);
    EXPECT_EQ(frames[1].nDelay, 7);
    EXPECT_EQ(frames[1].nDisposal, 2);
    EXPECT_EQ(Decode(frames[1]).pixel(1, 1), qRgb(10, 20, 30));  // the local table wins
    // The local table (4 entries padded, 12 bytes) is part of the image block.
    const int second = int(frames[0].bytes.size()) - 1;  // frame 1's GCE in the file
    EXPECT_EQ(p.BlockLength(second), 8);
    EXPECT_EQ(p.BlockLength(second + 8), 11 + 12 + int(Lzw(local.pixels).size()) - 1);
}

TEST(GifParser, PlainTextCountsAsGraphicBlockButYieldsNoFrame)
{
    QByteArray body = GraphicControl(9, 0, -1) + PlainText();
    Frame after = Solid(0, 0, 2, 2, 2, 6);
    const QByteArray b = MakeGif(2, 2, kPalette, {Solid(0, 0, 2, 2, 0), after}, QByteArray());
    // Insert the text block (with its own GCE) between the two frames.
    auto p0 = Parse(b);
    ASSERT_EQ(p0.CountGraphicBlocks(), 2);
    p0.Rewind();
    ASSERT_TRUE(p0.SkipGraphicBlock());
    QByteArray withText = b;
    withText.insert(p0.Offset(), body);
    auto p = Parse(withText);
    EXPECT_EQ(p.CountGraphicBlocks(), 3);
    const auto frames = p.ExtractAll();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].nDelay, 6);
    EXPECT_EQ(Decode(frames[1]).pixel(0, 0), kPalette[2]);
}

TEST(GifParser, ZeroLengthBlocks)
{
    // An empty comment, and an image whose data is only the terminator.
    QByteArray b = Header(2, 2, kPalette);
    b += Comment(QByteArray());
    b += GraphicControl(5, 0, -1);
    b += QByteArray("\x2C\x00\x00\x00\x00\x02\x00\x02\x00\x00\x08\x00", 12);
    b += GraphicControl(5, 0, -1) + ImageBlock(Solid(0, 0, 2, 2, 3));
    b += char(0x3B);
    auto p = Parse(b);
    EXPECT_EQ(p.BlockLength(25), 3);  // 0x21 0xFE + terminator
    EXPECT_EQ(p.CountGraphicBlocks(), 2);
    const auto frames = p.ExtractAll();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].bytes.size(), 25u + 8u + 12u + 1u);
    EXPECT_EQ(Decode(frames[1]).pixel(0, 0), kPalette[3]);
}

TEST(GifParser, TruncatedFilesStopAtTheLastWholeFrame)
{
    const QByteArray b = ThreeFrames();
    auto full = Parse(b);
    // Where each graphic block ends.
    std::vector<int> ends;
    while (full.SkipGraphicBlock())
        ends.push_back(full.Offset());
    ASSERT_EQ(ends.size(), 3u);
    for (int cut = 0; cut < b.size(); ++cut) {
        const QByteArray part = b.left(cut);
        auto p = Parse(part);
        int whole = 0;
        for (int e : ends)
            whole += (e <= cut) ? 1 : 0;
        EXPECT_EQ(p.CountGraphicBlocks(), cut >= 13 ? whole : 0) << "cut " << cut;
        EXPECT_EQ(int(p.ExtractAll().size()), cut >= 13 ? whole : 0) << "cut " << cut;
    }
}

TEST(GifParser, UnknownBlockEndsTheFile)
{
    QByteArray b = ThreeFrames();
    auto p = Parse(b);
    ASSERT_TRUE(p.SkipGraphicBlock());
    b.insert(p.Offset(), "\x21\x77\x01\x00\x00", 5);  // unknown extension label
    auto q = Parse(b);
    EXPECT_EQ(q.CountGraphicBlocks(), 1);
    EXPECT_EQ(q.ExtractAll().size(), 1u);
    EXPECT_EQ(q.BlockLength(p.Offset()), -1);
}

TEST(GifParser, SubBlockChainThatRunsPastTheEnd)
{
    QByteArray b = Header(2, 2, kPalette);
    b += GraphicControl(5, 0, -1);
    b += QByteArray("\x2C\x00\x00\x00\x00\x02\x00\x02\x00\x00\x08\xFF\x01\x02", 14);  // claims 255 bytes
    auto p = Parse(b);
    EXPECT_EQ(p.BlockLength(33), -1);
    EXPECT_EQ(p.CountGraphicBlocks(), 0);
    EXPECT_FALSE(p.ExtractFrame().has_value());
    // A global table larger than the file.
    QByteArray t("GIF89a\x02\x00\x02\x00\x87\x00\x00\x2C", 14);
    auto q = Parse(t);
    EXPECT_EQ(q.GlobalTableSize(), 768);
    EXPECT_EQ(q.CountGraphicBlocks(), 0);
    EXPECT_FALSE(q.ExtractFrame().has_value());
}

TEST(GifParser, GarbageNeverReadsOutOfBounds)
{
    std::mt19937 rng(1234);
    const QByteArray good = ThreeFrames();
    for (int round = 0; round < 3000; ++round) {
        QByteArray b;
        if (round % 2 == 0) {
            b = QByteArray("GIF89a", 6);
            const int n = int(rng() % 200);
            for (int i = 0; i < n; ++i)
                b.append(char(rng() & 0xFF));
        } else {
            b = good;  // a valid file with a few bytes flipped
            for (int k = 0; k < 3; ++k)
                b[int(rng() % uint32_t(b.size()))] = char(rng() & 0xFF);
        }
        // Copy into an exact-size heap block so that a stray read is a real one.
        std::vector<uint8_t> exact(b.begin(), b.end());
        gif::GifParser p(exact.data(), exact.size());
        const int count = p.CountGraphicBlocks();
        const auto frames = p.ExtractAll();
        EXPECT_LE(int(frames.size()), count);
        for (const auto& f : frames) {
            EXPECT_EQ(f.bytes.back(), 0x3B);
            EXPECT_LE(f.bytes.size(), exact.size() + 1);
        }
    }
    EXPECT_EQ(gif::GifParser(nullptr, 0).CountGraphicBlocks(), 0);
}

TEST(GifTiming, FrameWaits)
{
    struct Case { int delay; int ms; };
    const Case cases[] = {{-1, 100}, {0, 100}, {1, 100}, {4, 100}, {5, 50}, {6, 60}, {12, 120}, {100, 1000}, {65535, 655350}};
    for (const Case& c : cases)
        EXPECT_EQ(gif::FrameWaitMs(c.delay), c.ms) << c.delay;
}
