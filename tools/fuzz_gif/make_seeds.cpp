// Writes a few tiny GIFs into the folder given on the command line: one
// still image, a two-frame animation with a local table and comments, a
// frame without a graphic control extension, and a plain-text block.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

static void Word(Bytes& b, int v)
{
    b.push_back(uint8_t(v & 0xFF));
    b.push_back(uint8_t(v >> 8));
}

static Bytes Header(int w, int h)
{
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    Word(b, w);
    Word(b, h);
    b.insert(b.end(), {0xF1, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255});
    return b;
}

static void Gce(Bytes& b, int delay, int disposal)
{
    b.insert(b.end(), {0x21, 0xF9, 4, uint8_t(disposal << 2)});
    Word(b, delay);
    b.insert(b.end(), {0, 0});
}

// A w x h image of one colour index, LZW with 2-bit colours (code size 2).
static void Image(Bytes& b, int x, int y, int w, int h, uint8_t index, bool local)
{
    b.push_back(0x2C);
    Word(b, x);
    Word(b, y);
    Word(b, w);
    Word(b, h);
    b.push_back(local ? 0x81 : 0);
    if (local)
        b.insert(b.end(), {10, 20, 30, 40, 50, 60, 70, 80, 90, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    // Codes of 3 bits: clear (4) before every pixel keeps the width fixed.
    std::vector<uint8_t> data;
    uint32_t acc = 0;
    int bits = 0;
    auto put = [&](int code) {
        acc |= uint32_t(code) << bits;
        bits += 3;
        while (bits >= 8) {
            data.push_back(uint8_t(acc));
            acc >>= 8;
            bits -= 8;
        }
    };
    for (int i = 0; i < w * h; ++i) {
        put(4);
        put(index);
    }
    put(5);
    if (bits)
        data.push_back(uint8_t(acc));
    b.push_back(2);
    for (size_t i = 0; i < data.size(); i += 255) {
        const size_t n = data.size() - i < 255 ? data.size() - i : 255;
        b.push_back(uint8_t(n));
        b.insert(b.end(), data.begin() + long(i), data.begin() + long(i + n));
    }
    b.push_back(0);
}

static bool Write(const std::string& dir, const char* name, const Bytes& b)
{
    const std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && ok;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = true;

    Bytes still = Header(3, 2);
    Gce(still, 0, 0);
    Image(still, 0, 0, 3, 2, 1, false);
    still.push_back(0x3B);
    ok &= Write(dir, "still.gif", still);

    Bytes anim = Header(4, 4);
    anim.insert(anim.end(), {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0});
    anim.insert(anim.end(), {0x21, 0xFE, 2, 'h', 'i', 0});
    Gce(anim, 5, 2);
    Image(anim, 0, 0, 4, 4, 0, false);
    Gce(anim, 12, 3);
    Image(anim, 1, 1, 2, 2, 2, true);
    anim.push_back(0x3B);
    ok &= Write(dir, "anim.gif", anim);

    Bytes bare = Header(2, 2);
    Image(bare, 0, 0, 2, 2, 3, false);
    Image(bare, 1, 0, 1, 2, 1, false);
    bare.push_back(0x3B);
    ok &= Write(dir, "nogce.gif", bare);

    Bytes text = Header(2, 2);
    Gce(text, 7, 0);
    text.insert(text.end(), {0x21, 0x01, 12, 0, 0, 0, 0, 2, 0, 2, 0, 1, 1, 0, 1, 2, 'o', 'k', 0});
    Gce(text, 7, 1);
    Image(text, 0, 0, 2, 2, 2, false);
    text.push_back(0x3B);
    ok &= Write(dir, "plaintext.gif", text);

    return ok ? 0 : 1;
}
