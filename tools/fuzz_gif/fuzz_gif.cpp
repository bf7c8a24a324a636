// Feeds arbitrary bytes to the GIF block parser: counting, skipping and
// cutting out frames must stay inside the buffer and build well-formed
// stand-alone GIFs.
#include "widgets/GifParser.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    gif::GifParser p(data, size);
    const int count = p.CountGraphicBlocks();
    if (!p.IsGif() && count != 0)
        std::abort();
    int frames = 0;
    p.Rewind();
    while (auto f = p.ExtractFrame()) {
        ++frames;
        const size_t head = size_t(p.FirstBlockOffset());
        if (f->bytes.size() < head + 2 || f->bytes.back() != 0x3B)
            std::abort();
        if (std::memcmp(f->bytes.data(), data, head) != 0)
            std::abort();
        if (p.Offset() < 0 || size_t(p.Offset()) > size)
            std::abort();
        if (f->nDelay < -1 || f->nDelay > 65535 || f->nDisposal < 0 || f->nDisposal > 7)
            std::abort();
        // The cut-out frame parses on its own as exactly that frame.
        gif::GifParser q(f->bytes.data(), f->bytes.size());
        auto again = q.ExtractFrame();
        if (!again || again->bytes != f->bytes)
            std::abort();
    }
    // Every extracted frame is a counted graphic block.
    if (frames > count)
        std::abort();
    for (int off = 0; off < int(size) && off < 64; ++off) {
        const int len = p.BlockLength(off);
        if (len != -1 && (len <= 0 || size_t(off) + size_t(len) > size))
            std::abort();
    }
    return 0;
}
