#pragma once
// GIF container reader of the animated picture: walks the blocks of a GIF
// (header, logical screen descriptor, colour tables, extensions, images,
// trailer) and cuts each frame out as a stand-alone GIF. Pixel data is not
// decoded here. Every read is bounds-checked: any byte string is safe input.
// Depends on the standard library only, so the fuzz target can build it alone.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace gif {

enum class BlockKind {
    Application,     // 0x21 0xFF
    Comment,         // 0x21 0xFE
    GraphicControl,  // 0x21 0xF9
    PlainText,       // 0x21 0x01
    Image,           // 0x2C
    Trailer,         // 0x3B
    Unknown,
};

// One frame cut out of the file.
struct FrameData {
    std::vector<uint8_t> bytes;  // header + LSD + global table + frame blocks + 0x3B
    int x = 0, y = 0, cx = 0, cy = 0;  // from the image descriptor
    int nDelay = -1;                   // hundredths of a second, -1 without a GCE
    int nDisposal = 0;                 // bits 2-4 of the GCE's packed byte
};

class GifParser {
public:
    GifParser(const uint8_t* data, size_t size);

    // "GIF87a" or "GIF89a" at the start, and room for the screen descriptor.
    static bool IsGif(const uint8_t* data, size_t size);

    bool IsGif() const { return m_bGif; }
    int Width() const { return m_nWidth; }
    int Height() const { return m_nHeight; }
    int GlobalTableSize() const { return m_nGlobalTableSize; }
    int FirstBlockOffset() const { return 13 + m_nGlobalTableSize; }

    // Parse position; Rewind goes back to the first block after the global table.
    int Offset() const { return m_nOffset; }
    void Rewind() { m_nOffset = FirstBlockOffset(); }

    BlockKind KindAt(int offset) const;
    // Length of the whole block at offset, or -1 when it is unrecognised or
    // does not fit in the data.
    int BlockLength(int offset) const;

    // One graphic block forward (a frame, or a plain-text block); false at
    // the trailer, an unrecognised block or a bound error.
    bool SkipGraphicBlock();
    // Counts graphic blocks from the first block (the parse position is
    // restored to the first block afterwards).
    int CountGraphicBlocks();
    // The next frame with an image. A graphic control extension that
    // introduces a plain-text block instead of an image yields no frame and
    // is passed over. Nothing at the trailer, an unrecognised block or a
    // bound error.
    std::optional<FrameData> ExtractFrame();

    // Whole-file helper: all frames from the first block.
    std::vector<FrameData> ExtractAll();

private:
    int Byte(int offset) const;          // -1 when out of range
    int Word(int offset) const;          // little-endian, -1 when out of range
    int SubBlocksLength(int offset) const;
    bool Skip();                          // the block at m_nOffset
    void SkipMetaExtensions();            // application and comment blocks

    const uint8_t* m_pData;
    int m_nDataSize;
    bool m_bGif = false;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nGlobalTableSize = 0;
    int m_nOffset = 0;
};

// The wait after a frame, in milliseconds: a delay (hundredths) of 5 or
// more is honoured, shorter ones show the frame for 100 ms. A frame without
// a graphic control extension (-1) also waits 100 ms, so that every wait of
// the drawing thread has a bound.
int FrameWaitMs(int nDelay);

}  // namespace gif
