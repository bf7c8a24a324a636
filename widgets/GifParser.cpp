#include "widgets/GifParser.h"

#include <climits>
#include <cstring>

namespace gif {

namespace {
int TableSize(int packed)
{
    return (packed & 0x80) ? 3 * (1 << ((packed & 7) + 1)) : 0;
}
}  // namespace

GifParser::GifParser(const uint8_t* data, size_t size)
    : m_pData(data),
      // Offsets are ints; a larger buffer is read as its first 1 GiB.
      m_nDataSize(data ? int(size > (1u << 30) ? (1u << 30) : size) : 0)
{
    m_bGif = IsGif(m_pData, size_t(m_nDataSize));
    if (!m_bGif)
        return;
    m_nWidth = Word(6);
    m_nHeight = Word(8);
    m_nGlobalTableSize = TableSize(Byte(10));
    m_nOffset = FirstBlockOffset();
}

bool GifParser::IsGif(const uint8_t* data, size_t size)
{
    if (!data || size < 13)
        return false;
    return std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0;
}

int GifParser::Byte(int offset) const
{
    if (offset < 0 || offset >= m_nDataSize)
        return -1;
    return m_pData[offset];
}

int GifParser::Word(int offset) const
{
    const int lo = Byte(offset), hi = Byte(offset + 1);
    if (lo < 0 || hi < 0)
        return -1;
    return lo | (hi << 8);
}

BlockKind GifParser::KindAt(int offset) const
{
    const int b0 = Byte(offset);
    if (b0 == 0x2C)
        return BlockKind::Image;
    if (b0 == 0x3B)
        return BlockKind::Trailer;
    if (b0 == 0x21) {
        switch (Byte(offset + 1)) {
        case 0xFF: return BlockKind::Application;
        case 0xFE: return BlockKind::Comment;
        case 0xF9: return BlockKind::GraphicControl;
        case 0x01: return BlockKind::PlainText;
        default: break;
        }
    }
    return BlockKind::Unknown;
}

// Sum of (size + 1) over the sub-blocks starting at offset, plus the
// terminating zero; -1 when the chain runs past the data.
int GifParser::SubBlocksLength(int offset) const
{
    long long pos = offset;
    for (;;) {
        if (pos >= m_nDataSize)
            return -1;
        const int n = Byte(int(pos));
        if (n < 0)
            return -1;
        if (n == 0)
            return int(pos - offset + 1);
        pos += n + 1;
    }
}

int GifParser::BlockLength(int offset) const
{
    long long len = -1;
    switch (KindAt(offset)) {
    case BlockKind::Application: {
        const int s = SubBlocksLength(offset + 14);
        len = s < 0 ? -1 : 14LL + s;
        break;
    }
    case BlockKind::Comment: {
        const int s = SubBlocksLength(offset + 2);
        len = s < 0 ? -1 : 2LL + s;
        break;
    }
    case BlockKind::GraphicControl:
        len = 8;
        break;
    case BlockKind::PlainText: {
        const int s = SubBlocksLength(offset + 15);
        len = s < 0 ? -1 : 15LL + s;
        break;
    }
    case BlockKind::Image: {
        const int packed = Byte(offset + 9);
        if (packed < 0)
            return -1;
        const int lct = TableSize(packed);
        const int s = SubBlocksLength(offset + 11 + lct);
        len = s < 0 ? -1 : 11LL + lct + s;
        break;
    }
    case BlockKind::Trailer:
        len = 1;
        break;
    case BlockKind::Unknown:
        return -1;
    }
    if (len <= 0 || offset + len > m_nDataSize)
        return -1;
    return int(len);
}

bool GifParser::Skip()
{
    const int len = BlockLength(m_nOffset);
    if (len <= 0)
        return false;
    m_nOffset += len;
    return true;
}

void GifParser::SkipMetaExtensions()
{
    for (;;) {
        const BlockKind k = KindAt(m_nOffset);
        if (k != BlockKind::Application && k != BlockKind::Comment)
            return;
        if (!Skip())
            return;  // the caller then meets a block it cannot pass
    }
}

bool GifParser::SkipGraphicBlock()
{
    if (!m_bGif)
        return false;
    SkipMetaExtensions();
    switch (KindAt(m_nOffset)) {
    case BlockKind::Image:
    case BlockKind::PlainText:
        return Skip();
    case BlockKind::GraphicControl:
        if (!Skip())
            return false;
        for (;;) {
            switch (KindAt(m_nOffset)) {
            case BlockKind::Image:
            case BlockKind::PlainText:
                return Skip();
            case BlockKind::Trailer:
            case BlockKind::Unknown:
                return false;
            default:
                if (!Skip())
                    return false;
            }
        }
    default:
        return false;  // trailer, unrecognised, or a meta block that did not fit
    }
}

int GifParser::CountGraphicBlocks()
{
    Rewind();
    int n = 0;
    while (SkipGraphicBlock())
        ++n;
    Rewind();
    return n;
}

std::optional<FrameData> GifParser::ExtractFrame()
{
    if (!m_bGif)
        return std::nullopt;
    for (;;) {
        SkipMetaExtensions();
        const int start = m_nOffset;
        FrameData f;
        int image = -1;
        switch (KindAt(start)) {
        case BlockKind::GraphicControl: {
            f.nDelay = Word(start + 4);
            const int packed = Byte(start + 3);
            if (!Skip() || f.nDelay < 0 || packed < 0)
                return std::nullopt;
            f.nDisposal = (packed >> 2) & 7;
            bool plainText = false;
            while (image < 0 && !plainText) {
                switch (KindAt(m_nOffset)) {
                case BlockKind::Image:
                    image = m_nOffset;
                    break;
                case BlockKind::PlainText:
                    plainText = true;
                    break;
                case BlockKind::Trailer:
                case BlockKind::Unknown:
                    return std::nullopt;
                default:
                    if (!Skip())
                        return std::nullopt;
                }
            }
            if (!Skip())
                return std::nullopt;
            if (plainText)
                continue;  // text without an image: no picture, go on
            break;
        }
        case BlockKind::Image:
            image = start;
            if (!Skip())
                return std::nullopt;
            break;
        case BlockKind::PlainText:
            if (!Skip())
                return std::nullopt;
            continue;
        default:
            return std::nullopt;
        }

        f.x = Word(image + 1);
        f.y = Word(image + 3);
        f.cx = Word(image + 5);
        f.cy = Word(image + 7);
        const int head = FirstBlockOffset();
        const int frameLen = m_nOffset - start;
        f.bytes.reserve(size_t(head) + size_t(frameLen) + 1);
        f.bytes.insert(f.bytes.end(), m_pData, m_pData + head);
        f.bytes.insert(f.bytes.end(), m_pData + start, m_pData + m_nOffset);
        f.bytes.push_back(0x3B);
        return f;
    }
}

std::vector<FrameData> GifParser::ExtractAll()
{
    std::vector<FrameData> out;
    Rewind();
    while (auto f = ExtractFrame())
        out.push_back(std::move(*f));
    return out;
}

int FrameWaitMs(int nDelay)
{
    if (nDelay < 0)
        return 100;
    const unsigned d = unsigned(nDelay);
    return d >= 5 ? int(d * 10) : 100;
}

}  // namespace gif
