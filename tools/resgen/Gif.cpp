/*
 * Builds a whole animated GIF in memory as one byte array. EncodeGif writes the header, the
 * palette and the loop block, then for each frame a control block, an image descriptor and the
 * pixels. The pixels go through Lzw, which hands its codes to BitPacker, and the resulting bytes
 * are then cut into length-prefixed blocks. Nothing is checked on the way: each frame must hold
 * width times height indices.
 */
#include "Gif.h"

#include <unordered_map>

namespace {

// GIF stores 16-bit values low byte first: 300 is 0x012C and goes out as 2C 01. Higher bits are
// dropped.
void Put16(QByteArray& out, int v)
{
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

// Variable-length LZW as GIF wants it: codes packed LSB first into
// sub-blocks of at most 255 bytes.
class BitPacker {
public:
    // Fewer than 8 bits stay in acc between calls, so with codes of up to 12 bits it never holds
    // more than 19. Putting 256 in 9 bits emits 0x00 and keeps a single 1 bit, which becomes the
    // lowest bit of the next byte.
    void put(int code, int bits)
    {
        acc |= quint32(code) << n;
        n += bits;
        while (n >= 8) {
            bytes.append(char(acc & 0xFF));
            acc >>= 8;
            n -= 8;
        }
    }
    void flush()
    {
        if (n > 0)
            bytes.append(char(acc & 0xFF));
        acc = 0;
        n = 0;
    }
    QByteArray bytes;

private:
    quint32 acc = 0;
    int n = 0;
};

// For the pixels 7, 7, 7 the output is clear (256), 7, 258, end (257): the pair 7, 7 became entry
// 258 at the first miss and was found at the next pixel.
QByteArray Lzw(const QVector<unsigned char>& px, int minBits)
{
    const int clear = 1 << minBits, eoi = clear + 1;
    std::unordered_map<quint32, int> dict;
    int next = eoi + 1, bits = minBits + 1;
    BitPacker out;
    out.put(clear, bits);
    if (px.isEmpty()) {
        out.put(eoi, bits);
        out.flush();
        return out.bytes;
    }
    int prefix = px[0];
    for (int i = 1; i < px.size(); ++i) {
        const int k = px[i];
        // A prefix is below 4096 and a pixel below 256, so each pair has its own key.
        const quint32 key = (quint32(prefix) << 8) | quint32(k);
        auto it = dict.find(key);
        if (it != dict.end()) {
            prefix = it->second;
            continue;
        }
        out.put(prefix, bits);
        if (next < 4096) {
            dict.emplace(key, next);
            // the decoder widens one code later than the encoder adds it
            if (next == (1 << bits) && bits < 12)
                ++bits;
            ++next;
        } else {
            // Codes end at 4095. With the table full, a clear code tells the decoder to start
            // afresh, and both sides return to the initial width together.
            out.put(clear, bits);
            dict.clear();
            next = eoi + 1;
            bits = minBits + 1;
        }
        prefix = k;
    }
    out.put(prefix, bits);
    out.put(eoi, bits);
    out.flush();
    return out.bytes;
}

} // namespace

QByteArray EncodeGif(int width, int height, const QVector<QRgb>& palette,
                     const QVector<GifFrame>& frames)
{
    QByteArray out("GIF89a");
    Put16(out, width);
    Put16(out, height);
    out.append(char(0xF7)); // global table, 8 bits colour resolution, 256 entries
    out.append(char(0));    // background index
    out.append(char(0));    // square pixels
    for (int i = 0; i < 256; ++i) {
        // The header promises 256 entries, so a shorter palette is padded with black and entries
        // beyond 256 are ignored.
        const QRgb c = i < palette.size() ? palette[i] : qRgb(0, 0, 0);
        out.append(char(qRed(c)));
        out.append(char(qGreen(c)));
        out.append(char(qBlue(c)));
    }
    // loop forever
    out.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01", 16);
    Put16(out, 0);
    out.append(char(0));

    for (const GifFrame& f : frames) {
        out.append("\x21\xF9\x04", 3);
        out.append(char(1 << 2)); // disposal 1: leave the frame in place
        Put16(out, f.delayCs);
        out.append(char(0));
        out.append(char(0));

        out.append(char(0x2C));
        Put16(out, 0);
        Put16(out, 0);
        Put16(out, width);
        Put16(out, height);
        out.append(char(0)); // no local table, not interlaced

        out.append(char(8));
        const QByteArray data = Lzw(f.indices, 8);
        // 600 bytes become blocks of 255, 255 and 90; the zero length after the loop ends the
        // image data.
        for (int i = 0; i < data.size(); i += 255) {
            const int n = qMin(255, int(data.size()) - i);
            out.append(char(n));
            out.append(data.constData() + i, n);
        }
        out.append(char(0));
    }
    out.append(char(0x3B));
    return out;
}
