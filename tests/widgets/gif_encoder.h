#pragma once
// A small GIF writer for the tests: palette images, frames with or without a
// graphic control extension, local tables, extra blocks. The LZW stream is
// the simple kind (9-bit codes with a clear code every 250 pixels), which
// every decoder reads.
#include <QByteArray>
#include <QRgb>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace giftest {

struct Frame {
    int x = 0, y = 0, w = 1, h = 1;
    std::vector<uint8_t> pixels;   // w * h palette indices
    bool gce = true;
    int delay = 5;
    int disposal = 0;
    int transparent = -1;          // index, -1 for none
    std::vector<QRgb> localTable;  // empty: use the global one
    QByteArray before;             // raw blocks written before the frame
};

inline void PutWord(QByteArray& b, int v)
{
    b.append(char(v & 0xFF));
    b.append(char((v >> 8) & 0xFF));
}

// 3 * 2^(n+1) entries padded with black; returns n.
inline int PutTable(QByteArray& b, const std::vector<QRgb>& table)
{
    int n = 0;
    while ((2 << n) < int(table.size()))
        ++n;
    for (int i = 0; i < (2 << n); ++i) {
        const QRgb c = i < int(table.size()) ? table[size_t(i)] : 0;
        b.append(char(qRed(c)));
        b.append(char(qGreen(c)));
        b.append(char(qBlue(c)));
    }
    return n;
}

inline QByteArray Lzw(const std::vector<uint8_t>& pixels)
{
    const int clear = 256, eoi = 257;
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    auto put = [&](int code) {
        acc |= uint32_t(code) << bits;
        bits += 9;
        while (bits >= 8) {
            out.push_back(uint8_t(acc & 0xFF));
            acc >>= 8;
            bits -= 8;
        }
    };
    put(clear);
    int run = 0;
    for (uint8_t p : pixels) {
        if (run == 250) {
            put(clear);
            run = 0;
        }
        put(p);
        ++run;
    }
    put(eoi);
    if (bits > 0)
        out.push_back(uint8_t(acc & 0xFF));
    QByteArray b;
    b.append(char(8));  // LZW minimum code size
    for (size_t i = 0; i < out.size(); i += 255) {
        const size_t n = std::min<size_t>(255, out.size() - i);
        b.append(char(n));
        b.append(reinterpret_cast<const char*>(out.data() + i), qsizetype(n));
    }
    b.append(char(0));
    return b;
}

inline QByteArray GraphicControl(int delay, int disposal, int transparent)
{
    QByteArray b("\x21\xF9\x04", 3);
    b.append(char(((disposal & 7) << 2) | (transparent >= 0 ? 1 : 0)));
    PutWord(b, delay);
    b.append(char(transparent >= 0 ? transparent : 0));
    b.append(char(0));
    return b;
}

inline QByteArray ImageBlock(const Frame& f)
{
    QByteArray b;
    b.append(char(0x2C));
    PutWord(b, f.x);
    PutWord(b, f.y);
    PutWord(b, f.w);
    PutWord(b, f.h);
    if (f.localTable.empty()) {
        b.append(char(0));
    } else {
        QByteArray t;
        const int n = PutTable(t, f.localTable);
        b.append(char(0x80 | n));
        b.append(t);
    }
    b.append(Lzw(f.pixels));
    return b;
}

inline QByteArray Header(int w, int h, const std::vector<QRgb>& global, const char* version = "GIF89a")
{
    QByteArray b(version, 6);
    PutWord(b, w);
    PutWord(b, h);
    if (global.empty()) {
        b.append(char(0));
        b.append(char(0));
        b.append(char(0));
    } else {
        QByteArray t;
        const int n = PutTable(t, global);
        b.append(char(0x80 | 0x70 | n));
        b.append(char(0));
        b.append(char(0));
        b.append(t);
    }
    return b;
}

inline QByteArray MakeGif(int w, int h, const std::vector<QRgb>& global, const std::vector<Frame>& frames,
                          const QByteArray& afterHeader = QByteArray())
{
    QByteArray b = Header(w, h, global);
    b.append(afterHeader);
    for (const Frame& f : frames) {
        b.append(f.before);
        if (f.gce)
            b.append(GraphicControl(f.delay, f.disposal, f.transparent));
        b.append(ImageBlock(f));
    }
    b.append(char(0x3B));
    return b;
}

// A frame of one colour.
inline Frame Solid(int x, int y, int w, int h, uint8_t index, int delay = 5, int disposal = 0)
{
    Frame f;
    f.x = x; f.y = y; f.w = w; f.h = h;
    f.pixels.assign(size_t(w * h), index);
    f.delay = delay;
    f.disposal = disposal;
    return f;
}

inline QByteArray Comment(const QByteArray& text)
{
    QByteArray b("\x21\xFE", 2);
    if (!text.isEmpty()) {
        b.append(char(text.size()));
        b.append(text);
    }
    b.append(char(0));
    return b;
}

inline QByteArray Netscape()
{
    QByteArray b("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    return b;
}

inline QByteArray PlainText()
{
    QByteArray b("\x21\x01\x0C", 3);
    b.append(QByteArray(12, '\0'));
    b.append(char(2));
    b.append("hi");
    b.append(char(0));
    return b;
}

}  // namespace giftest
