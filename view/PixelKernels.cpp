#include "view/PixelKernels.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QV_SHUFFLES 1
#define QV_SSSE3 __attribute__((target("ssse3")))
#define QV_AVX2 __attribute__((target("avx2")))
#define QV_VBMI __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi")))
#endif

namespace pixels {
namespace {

struct Bgr { uint8_t b, g, r; };
static_assert(sizeof(Bgr) == 3);

// Weights have 6 bits, so a pair of them fits the signed bytes of the
// multiply-add instruction.
constexpr int kOne = 64;
inline int Lerp(int a, int b, int f) { return (a * (kOne - f) + b * f + kOne / 2) >> 6; }

struct Tap {
    int i;   // left (upper) source pixel
    int f;   // weight of the next one, 0..63
};

// Pixel centres aligned: source position (x + 0.5) * s / d - 0.5, clamped
// to the picture (the last pixel takes no weight from beyond it).
Tap TapAt(int x, int s, int d)
{
    const long long num = ((2LL * x + 1) * s - d) * 2 * kOne + 2LL * d;
    long long p = num >= 0 ? num / (4LL * d) : -1;
    if (p < 0)
        return {0, 0};
    Tap t{int(p / kOne), int(p % kOne)};
    if (t.i >= s - 1)
        t = {s - 1, 0};
    return t;
}

bool HasShuffles()
{
#ifdef QV_SHUFFLES
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
#else
    return false;
#endif
}

// The same shuffles on two blocks at once.
bool HasWideShuffles()
{
#ifdef QV_SHUFFLES
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
#else
    return false;
#endif
}
// Byte permutes across a whole 64-byte register (and from two at once).
bool HasWidestShuffles()
{
#ifdef QV_SHUFFLES
    static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
                            && __builtin_cpu_supports("avx512vbmi");
    return yes;
#else
    return false;
#endif
}

int WidestRegister()
{
    return HasWidestShuffles() ? 64 : HasWideShuffles() ? 32 : 16;
}
std::atomic<int> g_registerBytes{WidestRegister()};

// A vector body blends the first bytes of a row and says how many it did.
using BlendBody = int (*)(const uint8_t* r0, const uint8_t* r1, int fy, int n, uint8_t* t);

// One row blended from two source rows into t (3 * sw bytes), then the last
// pixel repeated once so a right neighbour always exists.
void BlendRows(const uint8_t* r0, const uint8_t* r1, int fy, int sw, uint8_t* t, BlendBody body = nullptr)
{
    const int n = 3 * sw;
    if (fy == 0 || r0 == r1) {
        std::memcpy(t, r0, size_t(n));
    } else {
        for (int k = body ? body(r0, r1, fy, n, t) : 0; k < n; ++k)
            t[k] = uint8_t(Lerp(r0[k], r1[k], fy));
    }
    std::memcpy(t + n, t + n - 3, 3);
}

// Pixels l to n of a row, mirrored into dst, one at a time.
void MirrorCopyFrom(const uint8_t* src, uint8_t* dst, int l, int n)
{
    const Bgr* s = reinterpret_cast<const Bgr*>(src);
    Bgr* d = reinterpret_cast<Bgr*>(dst);
    for (; l < n; ++l)
        d[n - 1 - l] = s[l];
}

inline void HorizontalPixel(const uint8_t* t, Tap tx, uint8_t* out)
{
    const uint8_t* a = t + 3 * tx.i;
    out[0] = uint8_t(Lerp(a[0], a[3], tx.f));
    out[1] = uint8_t(Lerp(a[1], a[4], tx.f));
    out[2] = uint8_t(Lerp(a[2], a[5], tx.f));
    out[3] = 0xFF;
}

#ifdef QV_SHUFFLES

// A block of 16 pixels (48 bytes in three registers) reversed: output byte
// k is input byte 3 * (15 - k / 3) + k % 3. The outer output registers draw
// on two input registers, the middle one on all three.
struct MirrorMasks {
    alignas(16) uint8_t m[3][3][16];
    MirrorMasks()
    {
        for (int r = 0; r < 3; ++r)
            for (int s = 0; s < 3; ++s)
                for (int j = 0; j < 16; ++j) {
                    const int k = 16 * r + j, src = 3 * (15 - k / 3) + k % 3;
                    m[r][s][j] = src / 16 == s ? uint8_t(src % 16) : 0x80;
                }
    }
};
const MirrorMasks g_mirror;

QV_SSSE3 inline __m128i Mask(int r, int s)
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(g_mirror.m[r][s]));
}

QV_SSSE3 inline void Reverse48(const uint8_t* p, __m128i out[3])
{
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    out[0] = _mm_or_si128(_mm_shuffle_epi8(a2, Mask(0, 2)), _mm_shuffle_epi8(a1, Mask(0, 1)));
    out[1] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a2, Mask(1, 2)), _mm_shuffle_epi8(a1, Mask(1, 1))),
                          _mm_shuffle_epi8(a0, Mask(1, 0)));
    out[2] = _mm_or_si128(_mm_shuffle_epi8(a1, Mask(2, 1)), _mm_shuffle_epi8(a0, Mask(2, 0)));
}

QV_SSSE3 inline void Store48(uint8_t* p, const __m128i v[3])
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v[0]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), v[1]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), v[2]);
}

QV_SSSE3 int MirrorCopyBgrRowShuffled(const uint8_t* src, uint8_t* dst, int n)
{
    int l = 0;
    for (; l + 16 <= n; l += 16) {
        __m128i v[3];
        Reverse48(src + 3 * l, v);
        Store48(dst + 3 * (n - 16 - l), v);
    }
    return l;
}

struct Plan {
    int sw = 0, dw = 0;
    // Four output pixels per block, as two pairs. One 16-byte load holds a
    // pair's left and right source pixels (at most 2 pixels apart in a
    // shrink to half the width); the shuffle interleaves them channel by
    // channel, and one multiply-add with the pair's weights blends them.
    struct alignas(16) Block {
        uint8_t mask[2][16];
        int8_t w[2][16];   // (1 - f, f) per channel; the fourth channel gets 0
        int base[2];       // byte offset of each pair's first left pixel
    };
    std::vector<Block> blocks;   // dw / 4 of them
    std::vector<Tap> taps;       // every output pixel's, for the ones outside whole blocks
    // The blocks two by two, each register half holding one block.
    struct alignas(32) Block8 {
        uint8_t mask[2][32];
        int8_t w[2][32];
        int base[2][2];   // [pair][block]
    };
    std::vector<Block8> blocks8;   // dw / 8 of them
    // Sixteen output pixels from one 128-byte window of the row, with the
    // grid of blocks starting at output pixel `phase` (so that a block's
    // stores can land on the 64-byte grid wherever the picture sits). The
    // two permutes fill two registers with pixels {0, 1, 4, 5, ...} and
    // {2, 3, 6, 7, ...}; packing them puts all 16 back in order.
    struct alignas(64) Block16 {
        uint8_t index[2][64];
        int8_t w[2][64];
        int base;   // byte offset of the window
    };
    struct Grid16 {
        bool made = false;
        std::vector<Block16> blocks;   // block k covers output pixels phase + 16k ..
    };
    Grid16 grid16[16];   // by phase, made when first needed
};

Plan& PlanFor(int sw, int dw)
{
    thread_local Plan plan;
    if (plan.sw == sw && plan.dw == dw)
        return plan;
    plan = Plan{};
    plan.sw = sw;
    plan.dw = dw;
    for (int x = 0; x + 4 <= dw; x += 4) {
        Plan::Block b{};
        std::memset(b.mask, 0x80, sizeof b.mask);
        for (int pair = 0; pair < 2; ++pair) {
            const Tap first = TapAt(x + 2 * pair, sw, dw);
            b.base[pair] = 3 * first.i;
            for (int k = 0; k < 2; ++k) {
                const Tap t = TapAt(x + 2 * pair + k, sw, dw);
                const int off = 3 * (t.i - first.i);   // at most 6 for shrinks to half
                for (int c = 0; c < 3; ++c) {
                    b.mask[pair][8 * k + 2 * c] = uint8_t(off + c);
                    b.mask[pair][8 * k + 2 * c + 1] = uint8_t(off + 3 + c);
                    b.w[pair][8 * k + 2 * c] = int8_t(kOne - t.f);
                    b.w[pair][8 * k + 2 * c + 1] = int8_t(t.f);
                }
            }
        }
        plan.blocks.push_back(b);
    }
    for (int x = 0; x < dw; ++x)
        plan.taps.push_back(TapAt(x, sw, dw));
    for (size_t k = 0; k + 2 <= plan.blocks.size(); k += 2) {
        Plan::Block8 b8{};
        for (int half = 0; half < 2; ++half) {
            const Plan::Block& b = plan.blocks[k + size_t(half)];
            for (int pair = 0; pair < 2; ++pair) {
                std::memcpy(b8.mask[pair] + 16 * half, b.mask[pair], 16);
                std::memcpy(b8.w[pair] + 16 * half, b.w[pair], 16);
                b8.base[pair][half] = b.base[pair];
            }
        }
        plan.blocks8.push_back(b8);
    }
    return plan;
}

const Plan::Grid16& GridFor(Plan& plan, int phase)
{
    Plan::Grid16& g = plan.grid16[phase];
    if (g.made)
        return g;
    g.made = true;
    for (int x = phase; x + 16 <= plan.dw; x += 16) {
        Plan::Block16 b{};
        const Tap first = plan.taps[size_t(x)];
        b.base = 3 * first.i;
        for (int k = 0; k < 16; ++k) {
            const Tap t = plan.taps[size_t(x + k)];
            const int off = 3 * (t.i - first.i);   // at most 93 for shrinks to half
            const int reg = (k / 2) % 2, at = 16 * (k / 4) + 8 * (k % 2);
            for (int c = 0; c < 3; ++c) {
                b.index[reg][at + 2 * c] = uint8_t(off + c);
                b.index[reg][at + 2 * c + 1] = uint8_t(off + 3 + c);
                b.w[reg][at + 2 * c] = int8_t(kOne - t.f);
                b.w[reg][at + 2 * c + 1] = int8_t(t.f);
            }
        }
        g.blocks.push_back(b);
    }
    return g;
}

QV_SSSE3 int BlendBody16(const uint8_t* r0, const uint8_t* r1, int fy, int n, uint8_t* t)
{
    const __m128i w = _mm_set1_epi16(int16_t((fy << 8) | (kOne - fy))), half = _mm_set1_epi16(kOne / 2);
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + k));
        const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), w), half), 6);
        const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), w), half), 6);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t + k), _mm_packus_epi16(lo, hi));
    }
    return k;
}

// Output pixels [x0, x1) of a row into out (pixel x0's place): whole blocks
// with the shuffles, the pixels beside them one at a time. Blocks on the
// register grid are written past the cache: the picture is read next by
// another core (the display server's, or the UI thread's), and fetching
// each line before overwriting it would double the memory traffic.
template <int N>
struct BlockSpan {
    int first, end;   // blocks of N pixels wholly inside [x0, x1)
    BlockSpan(int x0, int x1, size_t count)
        : first((x0 + N - 1) / N), end(std::min(x1 / N, int(count)))
    {
        if (end < first)
            end = first;
    }
};

inline void PixelsOneByOne(const uint8_t* t, const Plan& plan, uint8_t* out, int x0, int from, int to)
{
    for (int x = from; x < to; ++x)
        HorizontalPixel(t, plan.taps[size_t(x)], out + 4 * (x - x0));
}

template <bool Stream>
QV_SSSE3 void HorizontalShuffled(const uint8_t* t, const Plan& plan, uint8_t* out, int x0, int x1)
{
    const BlockSpan<4> span(x0, x1, plan.blocks.size());
    if (span.first >= span.end) {
        PixelsOneByOne(t, plan, out, x0, x0, x1);
        return;
    }
    PixelsOneByOne(t, plan, out, x0, x0, 4 * span.first);
    const __m128i half = _mm_set1_epi16(kOne / 2), alpha = _mm_set1_epi32(int(0xFF000000u));
    uint8_t* o = out + 4 * (4 * span.first - x0);
    for (int k = span.first; k < span.end; ++k) {
        const Plan::Block& b = plan.blocks[size_t(k)];
        __m128i px[2];
        for (int pair = 0; pair < 2; ++pair) {
            const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + b.base[pair]));
            const __m128i lr = _mm_shuffle_epi8(src, _mm_load_si128(reinterpret_cast<const __m128i*>(b.mask[pair])));
            const __m128i v = _mm_maddubs_epi16(lr, _mm_load_si128(reinterpret_cast<const __m128i*>(b.w[pair])));
            px[pair] = _mm_srli_epi16(_mm_add_epi16(v, half), 6);
        }
        const __m128i v = _mm_or_si128(_mm_packus_epi16(px[0], px[1]), alpha);
        if constexpr (Stream)
            _mm_stream_si128(reinterpret_cast<__m128i*>(o), v);
        else
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
        o += 16;
    }
    PixelsOneByOne(t, plan, out, x0, 4 * span.end, x1);
}

QV_AVX2 int BlendBody32(const uint8_t* r0, const uint8_t* r1, int fy, int n, uint8_t* t)
{
    // unpack, multiply-add and pack all stay within each 16-byte half, so
    // the bytes come out in order
    const __m256i w = _mm256_set1_epi16(int16_t((fy << 8) | (kOne - fy))), half = _mm256_set1_epi16(kOne / 2);
    int k = 0;
    for (; k + 32 <= n; k += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + k));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + k));
        const __m256i lo =
            _mm256_srli_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), w), half), 6);
        const __m256i hi =
            _mm256_srli_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), w), half), 6);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(t + k), _mm256_packus_epi16(lo, hi));
    }
    return k;
}

template <bool Stream>
QV_AVX2 void HorizontalWide(const uint8_t* t, const Plan& plan, uint8_t* out, int x0, int x1)
{
    const BlockSpan<8> span(x0, x1, plan.blocks8.size());
    if (span.first >= span.end) {
        PixelsOneByOne(t, plan, out, x0, x0, x1);
        return;
    }
    PixelsOneByOne(t, plan, out, x0, x0, 8 * span.first);
    const __m256i half = _mm256_set1_epi16(kOne / 2), alpha = _mm256_set1_epi32(int(0xFF000000u));
    uint8_t* o = out + 4 * (8 * span.first - x0);
    for (int k = span.first; k < span.end; ++k) {
        const Plan::Block8& b = plan.blocks8[size_t(k)];
        __m256i px[2];
        for (int pair = 0; pair < 2; ++pair) {
            const __m256i src = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + b.base[pair][0]))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + b.base[pair][1])), 1);
            const __m256i lr =
                _mm256_shuffle_epi8(src, _mm256_load_si256(reinterpret_cast<const __m256i*>(b.mask[pair])));
            const __m256i v = _mm256_maddubs_epi16(lr, _mm256_load_si256(reinterpret_cast<const __m256i*>(b.w[pair])));
            px[pair] = _mm256_srli_epi16(_mm256_add_epi16(v, half), 6);
        }
        const __m256i v = _mm256_or_si256(_mm256_packus_epi16(px[0], px[1]), alpha);
        if constexpr (Stream)
            _mm256_stream_si256(reinterpret_cast<__m256i*>(o), v);
        else
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
        o += 32;
    }
    PixelsOneByOne(t, plan, out, x0, 8 * span.end, x1);
}

QV_VBMI int BlendBody64(const uint8_t* r0, const uint8_t* r1, int fy, int n, uint8_t* t)
{
    const __m512i w = _mm512_set1_epi16(int16_t((fy << 8) | (kOne - fy))), half = _mm512_set1_epi16(kOne / 2);
    int k = 0;
    for (; k + 64 <= n; k += 64) {
        const __m512i a = _mm512_loadu_si512(r0 + k);
        const __m512i b = _mm512_loadu_si512(r1 + k);
        const __m512i lo =
            _mm512_srli_epi16(_mm512_add_epi16(_mm512_maddubs_epi16(_mm512_unpacklo_epi8(a, b), w), half), 6);
        const __m512i hi =
            _mm512_srli_epi16(_mm512_add_epi16(_mm512_maddubs_epi16(_mm512_unpackhi_epi8(a, b), w), half), 6);
        _mm512_storeu_si512(t + k, _mm512_packus_epi16(lo, hi));
    }
    return k + BlendBody32(r0 + k, r1 + k, fy, n - k, t + k);
}

// One block of 16 output pixels, opaque.
QV_VBMI inline __m512i Block16Pixels(const uint8_t* t, const Plan::Block16& b)
{
    const __m512i half = _mm512_set1_epi16(kOne / 2), alpha = _mm512_set1_epi32(int(0xFF000000u));
    const __m512i lo = _mm512_loadu_si512(t + b.base), hi = _mm512_loadu_si512(t + b.base + 64);
    __m512i px[2];
    for (int reg = 0; reg < 2; ++reg) {
        const __m512i lr = _mm512_permutex2var_epi8(lo, _mm512_load_si512(b.index[reg]), hi);
        const __m512i v = _mm512_maddubs_epi16(lr, _mm512_load_si512(b.w[reg]));
        px[reg] = _mm512_srli_epi16(_mm512_add_epi16(v, half), 6);
    }
    return _mm512_or_si512(_mm512_packus_epi16(px[0], px[1]), alpha);
}

// Those of the 16 output pixels from x that `keep` marks, stored wherever
// they fall.
QV_VBMI inline void Block16At(const uint8_t* t, Plan& plan, int x, __mmask16 keep, uint8_t* o)
{
    _mm512_mask_storeu_epi32(o, keep, Block16Pixels(t, GridFor(plan, x % 16).blocks[size_t(x / 16)]));
}

// Output pixels [x0, x1) with 16-pixel blocks on the grid that puts their
// stores on 64-byte boundaries; those are written past the cache (a
// picture whose pixels are not on the 4-byte grid has no such boundary).
// The pixels before and after those blocks come from one more block at
// each end, of which only they are stored: a line written past the cache
// takes no other store.
template <bool Stream>
QV_VBMI void HorizontalWidest(const uint8_t* t, Plan& plan, uint8_t* out, int x0, int x1)
{
    if (x1 - x0 < 16) {
        PixelsOneByOne(t, plan, out, x0, x0, x1);
        return;
    }
    // the output pixel whose place is on the grid
    const int phase = int(((unsigned(x0) - unsigned((reinterpret_cast<uintptr_t>(out) & 63) / 4)) % 16u));
    const Plan::Grid16& grid = GridFor(plan, phase);
    const int first = x0 <= phase ? 0 : (x0 - phase + 15) / 16;
    const int end = std::max(first, std::min(x1 < phase ? 0 : (x1 - phase) / 16, int(grid.blocks.size())));
    const int before = phase + 16 * first - x0, after = x1 - (phase + 16 * end);   // 0..15 each
    if (before > 0)
        Block16At(t, plan, x0, __mmask16((1u << before) - 1), out);
    if (after > 0)
        Block16At(t, plan, x1 - 16, __mmask16(((1u << after) - 1) << (16 - after)), out + 4 * (x1 - 16 - x0));
    uint8_t* o = out + 4 * (phase + 16 * first - x0);
    for (int k = first; k < end; ++k) {
        const __m512i v = Block16Pixels(t, grid.blocks[size_t(k)]);
        if constexpr (Stream)
            _mm512_stream_si512(reinterpret_cast<__m512i*>(o), v);
        else
            _mm512_storeu_si512(o, v);
        o += 64;
    }
}

#endif

// The JPEG library's YCbCr to RGB terms: 16 fraction bits, rounded
// (its tables, computed instead of looked up).
inline int RedTerm(int cr) { return (91881 * (cr - 128) + 32768) >> 16; }
inline int BlueTerm(int cb) { return (116130 * (cb - 128) + 32768) >> 16; }
inline int GreenTerm(int cb, int cr) { return (-22554 * (cb - 128) - 46802 * (cr - 128) + 32768) >> 16; }
inline uint8_t Clamp255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// The chroma of pixel x: 3/4 of its own sample and 1/4 of the nearer
// neighbour, rounded alternately down and up as the library does.
inline int UpChroma(const uint8_t* c, int x)
{
    const int i = x >> 1;
    return x & 1 ? (3 * c[i] + c[i + 1] + 2) >> 2 : (3 * c[i] + c[i - 1] + 1) >> 2;
}

void YuvPixelsMirrored(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int n, uint8_t* dst, int from)
{
    for (int x = from; x < n; ++x) {
        const int u = UpChroma(cb, x), v = UpChroma(cr, x), l = y[x];
        uint8_t* o = dst + 3 * (n - 1 - x);
        o[0] = Clamp255(l + BlueTerm(u));
        o[1] = Clamp255(l + GreenTerm(u, v));
        o[2] = Clamp255(l + RedTerm(v));
    }
}

#ifdef QV_SHUFFLES

// 16 chroma samples from c to the chroma of 32 pixels: lo holds pixels
// 0-15, hi 16-31, as 16-bit values.
QV_AVX2 inline void Upsample32(const uint8_t* c, __m256i& lo, __m256i& hi)
{
    const __m256i cur = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)));
    const __m256i prev = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c - 1)));
    const __m256i next = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 1)));
    const __m256i three = _mm256_add_epi16(_mm256_add_epi16(cur, cur), cur);
    const __m256i even = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(three, prev), _mm256_set1_epi16(1)), 2);
    const __m256i odd = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(three, next), _mm256_set1_epi16(2)), 2);
    const __m256i a = _mm256_unpacklo_epi16(even, odd);   // pixels 0-7 | 16-23
    const __m256i b = _mm256_unpackhi_epi16(even, odd);   // pixels 8-15 | 24-31
    lo = _mm256_permute2x128_si256(a, b, 0x20);
    hi = _mm256_permute2x128_si256(a, b, 0x31);
}

// The colour terms of 16 pixels in 16-bit lanes, exactly: 1.402 is
// 1 + 26345 / 65536 and 1.772 is 2 - 14942 / 65536; the high half of
// 2x * k, plus one, halved, rounds x * k / 65536 as the tables do.
QV_AVX2 inline void Colour16(__m256i y, __m256i cb, __m256i cr, __m256i& b, __m256i& g, __m256i& r)
{
    const __m256i one = _mm256_set1_epi16(1), centre = _mm256_set1_epi16(128);
    const __m256i xb = _mm256_sub_epi16(cb, centre), xr = _mm256_sub_epi16(cr, centre);
    const __m256i xb2 = _mm256_add_epi16(xb, xb), xr2 = _mm256_add_epi16(xr, xr);
    const __m256i red =
        _mm256_add_epi16(xr, _mm256_srai_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(xr2, _mm256_set1_epi16(26345)), one), 1));
    const __m256i blue =
        _mm256_add_epi16(xb2, _mm256_srai_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(xb2, _mm256_set1_epi16(-14942)), one), 1));
    // green: -0.71414 is -1 + 18734 / 65536, the rest in 32 bits
    const __m256i w = _mm256_set1_epi32(int((18734u << 16) | uint16_t(-22554))), half = _mm256_set1_epi32(32768);
    const __m256i lo = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(xb, xr), w), half), 16);
    const __m256i hi = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(xb, xr), w), half), 16);
    const __m256i green = _mm256_sub_epi16(_mm256_packs_epi32(lo, hi), xr);
    b = _mm256_add_epi16(y, blue);
    g = _mm256_add_epi16(y, green);
    r = _mm256_add_epi16(y, red);
}

// Two 16-pixel halves to bytes, pixel order, clamped as the library does.
QV_AVX2 inline __m256i Bytes32(__m256i lo, __m256i hi)
{
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
}

// Interleaving three channel registers of 16 pixels into 48 BGR bytes in
// reverse pixel order: output byte k is channel k % 3 of pixel 15 - k / 3.
struct InterleaveMasks {
    alignas(32) uint8_t m[3][3][32];   // [output register][channel], both lanes alike
    InterleaveMasks()
    {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                for (int j = 0; j < 32; ++j) {
                    const int k = 16 * r + j % 16;
                    m[r][c][j] = k % 3 == c ? uint8_t(15 - k / 3) : 0x80;
                }
    }
};
const InterleaveMasks g_interleave;

QV_AVX2 inline __m256i InterleaveMask(int reg, int c)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(g_interleave.m[reg][c]));
}

QV_AVX2 inline __m256i Interleaved(__m256i b, __m256i g, __m256i r, int reg)
{
    return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(b, InterleaveMask(reg, 0)),
                                           _mm256_shuffle_epi8(g, InterleaveMask(reg, 1))),
                           _mm256_shuffle_epi8(r, InterleaveMask(reg, 2)));
}

QV_AVX2 int YuvRowWide(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int n, uint8_t* dst, int x)
{
    for (; x + 32 <= n; x += 32) {
        __m256i u0, u1, v0, v1;
        Upsample32(cb + x / 2, u0, u1);
        Upsample32(cr + x / 2, v0, v1);
        const __m256i y0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x)));
        const __m256i y1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x + 16)));
        __m256i b0, g0, r0, b1, g1, r1;
        Colour16(y0, u0, v0, b0, g0, r0);
        Colour16(y1, u1, v1, b1, g1, r1);
        // each register's low lane holds pixels x..x+15, its high lane the next 16
        const __m256i b = Bytes32(b0, b1), g = Bytes32(g0, g1), r = Bytes32(r0, r1);
        const __m256i o0 = Interleaved(b, g, r, 0), o1 = Interleaved(b, g, r, 1), o2 = Interleaved(b, g, r, 2);
        // the later 16 pixels land first
        uint8_t* out = dst + 3 * (n - x - 32);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(o0, o1, 0x31));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(o2, o0, 0x21));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), _mm256_permute2x128_si256(o1, o2, 0x20));
    }
    return x;
}

// The same with 64-byte registers, 64 pixels at a time.
QV_VBMI inline void Upsample64(const uint8_t* c, __m512i& lo, __m512i& hi)
{
    const __m512i cur = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c)));
    const __m512i prev = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c - 1)));
    const __m512i next = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 1)));
    const __m512i three = _mm512_add_epi16(_mm512_add_epi16(cur, cur), cur);
    const __m512i even = _mm512_srli_epi16(_mm512_add_epi16(_mm512_add_epi16(three, prev), _mm512_set1_epi16(1)), 2);
    const __m512i odd = _mm512_srli_epi16(_mm512_add_epi16(_mm512_add_epi16(three, next), _mm512_set1_epi16(2)), 2);
    alignas(64) static const struct Order {
        int16_t lo[32], hi[32];
        Order()
        {
            for (int j = 0; j < 32; ++j) {
                lo[j] = int16_t((j & 1) * 32 + j / 2);
                hi[j] = int16_t((j & 1) * 32 + 16 + j / 2);
            }
        }
    } order;
    lo = _mm512_permutex2var_epi16(even, _mm512_load_si512(order.lo), odd);
    hi = _mm512_permutex2var_epi16(even, _mm512_load_si512(order.hi), odd);
}

QV_VBMI inline void Colour32(__m512i y, __m512i cb, __m512i cr, __m512i& b, __m512i& g, __m512i& r)
{
    const __m512i one = _mm512_set1_epi16(1), centre = _mm512_set1_epi16(128);
    const __m512i xb = _mm512_sub_epi16(cb, centre), xr = _mm512_sub_epi16(cr, centre);
    const __m512i xb2 = _mm512_add_epi16(xb, xb), xr2 = _mm512_add_epi16(xr, xr);
    const __m512i red =
        _mm512_add_epi16(xr, _mm512_srai_epi16(_mm512_add_epi16(_mm512_mulhi_epi16(xr2, _mm512_set1_epi16(26345)), one), 1));
    const __m512i blue =
        _mm512_add_epi16(xb2, _mm512_srai_epi16(_mm512_add_epi16(_mm512_mulhi_epi16(xb2, _mm512_set1_epi16(-14942)), one), 1));
    // the sums' high halves are the shifted terms; taking them in the order
    // the unpacking left them puts the pixels back in order
    const __m512i w = _mm512_set1_epi32(int((18734u << 16) | uint16_t(-22554))), half = _mm512_set1_epi32(32768);
    const __m512i lo = _mm512_add_epi32(_mm512_madd_epi16(_mm512_unpacklo_epi16(xb, xr), w), half);
    const __m512i hi = _mm512_add_epi32(_mm512_madd_epi16(_mm512_unpackhi_epi16(xb, xr), w), half);
    alignas(64) static const struct HighHalves {
        int16_t at[32];
        HighHalves()
        {
            for (int j = 0; j < 32; ++j) {
                const int lane = j / 8, k = j % 8;
                at[j] = int16_t(k < 4 ? 8 * lane + 2 * k + 1 : 32 + 8 * lane + 2 * (k - 4) + 1);
            }
        }
    } high;
    const __m512i green = _mm512_sub_epi16(_mm512_permutex2var_epi16(lo, _mm512_load_si512(high.at), hi), xr);
    b = _mm512_add_epi16(y, blue);
    g = _mm512_add_epi16(y, green);
    r = _mm512_add_epi16(y, red);
}

QV_VBMI inline __m512i Bytes64(__m512i lo, __m512i hi)
{
    const __m512i packed = _mm512_packus_epi16(lo, hi);
    return _mm512_permutex2var_epi64(packed, _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), packed);
}

// 64 pixels' channels to 192 BGR bytes in reverse pixel order: blue and
// green by one two-register permute, red laid over them.
struct InterleaveMasks64 {
    alignas(64) uint8_t bg[3][64];
    alignas(64) uint8_t r[3][64];
    uint64_t redAt[3] = {};
    InterleaveMasks64()
    {
        for (int reg = 0; reg < 3; ++reg)
            for (int j = 0; j < 64; ++j) {
                const int k = 64 * reg + j, px = 63 - k / 3;
                bg[reg][j] = k % 3 == 0 ? uint8_t(px) : uint8_t(64 + px);
                r[reg][j] = uint8_t(px);
                if (k % 3 == 2)
                    redAt[reg] |= 1ull << j;
            }
    }
};
const InterleaveMasks64 g_interleave64;

QV_VBMI inline __m512i Interleaved64(__m512i b, __m512i g, __m512i r, int reg)
{
    const __m512i bg = _mm512_permutex2var_epi8(b, _mm512_load_si512(g_interleave64.bg[reg]), g);
    return _mm512_mask_permutexvar_epi8(bg, g_interleave64.redAt[reg], _mm512_load_si512(g_interleave64.r[reg]), r);
}

QV_VBMI int YuvRowWidest(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int n, uint8_t* dst)
{
    int x = 0;
    for (; x + 64 <= n; x += 64) {
        __m512i u0, u1, v0, v1;
        Upsample64(cb + x / 2, u0, u1);
        Upsample64(cr + x / 2, v0, v1);
        const __m512i y0 = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + x)));
        const __m512i y1 = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + x + 32)));
        __m512i b0, g0, r0, b1, g1, r1;
        Colour32(y0, u0, v0, b0, g0, r0);
        Colour32(y1, u1, v1, b1, g1, r1);
        const __m512i b = Bytes64(b0, b1), g = Bytes64(g0, g1), r = Bytes64(r0, r1);
        uint8_t* out = dst + 3 * (n - x - 64);
        for (int reg = 0; reg < 3; ++reg)
            _mm512_storeu_si512(out + 64 * reg, Interleaved64(b, g, r, reg));
    }
    return YuvRowWide(y, cb, cr, n, dst, x);
}

#endif

} // namespace

int UseRegisterBytes(int bytes)
{
    const int widest = WidestRegister();
    g_registerBytes.store(bytes >= 64 ? widest : bytes >= 32 ? std::min(widest, 32) : 16);
    return g_registerBytes.load();
}

void MirrorCopyBgrRow(const uint8_t* src, uint8_t* dst, int n)
{
    int l = 0;
#ifdef QV_SHUFFLES
    if (HasShuffles())
        l = MirrorCopyBgrRowShuffled(src, dst, n);
#endif
    MirrorCopyFrom(src, dst, l, n);
}


void Yuv422RowToBgrMirrored(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int n, uint8_t* dst)
{
    int x = 0;
#ifdef QV_SHUFFLES
    const int bytes = g_registerBytes.load(std::memory_order_relaxed);
    if (bytes >= 64)
        x = YuvRowWidest(y, cb, cr, n, dst);
    else if (bytes >= 32)
        x = YuvRowWide(y, cb, cr, n, dst, 0);
#endif
    YuvPixelsMirrored(y, cb, cr, n, dst, x);
}

void Yuv422RowToBgrMirroredPlain(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int n, uint8_t* dst)
{
    YuvPixelsMirrored(y, cb, cr, n, dst, 0);
}

bool CanScaleBgrToRgb32(int sw, int sh, int dw, int dh)
{
    return HasShuffles() && sw > 0 && sh > 0 && dw > 0 && dh > 0 && 2LL * dw >= sw && 2LL * dh >= sh;
}

bool ScaleBgrToRgb32Rect(const uint8_t* src, int sw, int sh, size_t sstride, uint8_t* dst, int dw, int dh,
                         size_t dstride, int x0, int y0, int x1, int y1)
{
#ifdef QV_SHUFFLES
    if (!CanScaleBgrToRgb32(sw, sh, dw, dh))
        return false;
    if (x0 < 0 || y0 < 0 || x1 > dw || y1 > dh)
        return false;
    if (x0 >= x1 || y0 >= y1)
        return true;
    Plan& plan = PlanFor(sw, dw);
    const int bytes = g_registerBytes.load(std::memory_order_relaxed);
    const bool wide = bytes >= 32;
    // the blended row, its repeated last pixel, and room for the 128-byte
    // windows that run past it
    thread_local std::vector<uint8_t> row;
    if (row.size() < size_t(3 * sw + 3 + 128))
        row.assign(size_t(3 * sw + 3 + 128), 0);
    for (int y = y0; y < y1; ++y) {
        const Tap ty = TapAt(y, sh, dh);
        const uint8_t* r0 = src + size_t(ty.i) * sstride;
        const uint8_t* r1 = src + size_t(std::min(ty.i + 1, sh - 1)) * sstride;
        BlendRows(r0, r1, ty.f, sw, row.data(), bytes >= 64 ? BlendBody64 : wide ? BlendBody32 : BlendBody16);
        uint8_t* out = dst + size_t(y - y0) * dstride;
        if (bytes >= 64) {
            ((reinterpret_cast<uintptr_t>(out) & 3) == 0 ? HorizontalWidest<true> : HorizontalWidest<false>)(
                row.data(), plan, out, x0, x1);
            continue;
        }
        // the first whole block's place decides whether its stores can stream
        const int n = wide ? 8 : 4;
        const uint8_t* firstBlock = out + 4 * (((x0 + n - 1) / n) * n - x0);
        const bool onGrid = (reinterpret_cast<uintptr_t>(firstBlock) & (wide ? 31 : 15)) == 0;
        if (wide)
            (onGrid ? HorizontalWide<true> : HorizontalWide<false>)(row.data(), plan, out, x0, x1);
        else
            (onGrid ? HorizontalShuffled<true> : HorizontalShuffled<false>)(row.data(), plan, out, x0, x1);
    }
    // streamed stores are ordered before whatever publishes the picture
    _mm_sfence();
    return true;
#else
    (void)src; (void)sw; (void)sh; (void)sstride; (void)dst; (void)dw; (void)dh; (void)dstride;
    (void)x0; (void)y0; (void)x1; (void)y1;
    return false;
#endif
}

bool ScaleBgrToRgb32(const uint8_t* src, int sw, int sh, size_t sstride, uint8_t* dst, int dw, int dh,
                     size_t dstride)
{
    return ScaleBgrToRgb32Rect(src, sw, sh, sstride, dst, dw, dh, dstride, 0, 0, dw, dh);
}

void ScaleBgrToRgb32Plain(const uint8_t* src, int sw, int sh, size_t sstride, uint8_t* dst, int dw, int dh,
                          size_t dstride)
{
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0)
        return;
    std::vector<uint8_t> row(size_t(3 * sw + 3));
    for (int y = 0; y < dh; ++y) {
        const Tap ty = TapAt(y, sh, dh);
        BlendRows(src + size_t(ty.i) * sstride, src + size_t(std::min(ty.i + 1, sh - 1)) * sstride, ty.f,
                       sw, row.data());
        uint8_t* o = dst + size_t(y) * dstride;
        for (int x = 0; x < dw; ++x)
            HorizontalPixel(row.data(), TapAt(x, sw, dw), o + 4 * x);
    }
}

} // namespace pixels
