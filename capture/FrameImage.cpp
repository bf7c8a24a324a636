#include "capture/FrameImage.h"
#include "capture/JpegDecoder.h"

#include <malloc.h>

namespace {
// Picture buffers (a 5 MP frame is 15 MB) are mapped and unmapped on their
// own: with glibc's sliding threshold, a freed one raises the threshold and
// the next ones come from the heap, which keeps what a camera that changes
// its picture size leaves behind.
[[maybe_unused]] const int kPictureBuffersMapped = mallopt(M_MMAP_THRESHOLD, 1 << 20);
}  // namespace

cv::Mat CreateFrameImage(int width, int height, int channels)
{
    if (width <= 0 || height <= 0 || width >= 10000 || height >= 10000 || channels < 1 || channels > 4)
        return {};
    cv::Mat storage(height, FrameStride(width, channels), CV_8UC1);
    // Only the channel count changes, so reshape keeps the rows (and the
    // padded step) and shares the buffer.
    return storage.colRange(0, width * channels).reshape(channels);
}

bool HasPaddedRows(const cv::Mat& img)
{
    return !img.empty() && img.depth() == CV_8U && img.dims == 2 && img.step[0] % 4 == 0
        && (reinterpret_cast<uintptr_t>(img.data) % 4) == 0;
}

cv::Mat CopyToFrameImage(const cv::Mat& src)
{
    if (src.empty() || src.depth() != CV_8U)
        return {};
    cv::Mat dst = CreateFrameImage(src.cols, src.rows, src.channels());
    if (!dst.empty())
        src.copyTo(dst);   // copyTo keeps dst's buffer: same size and type
    return dst;
}

cv::Mat DecodeSample(const unsigned char* data, size_t length, int reduce)
{
    // One decoder per thread: its handle is not shareable, and making one per
    // sample would cost more than the small state it keeps.
    thread_local JpegDecoder decoder;
    cv::Mat img;
    decoder.Decode(data, length, img, reduce);
    return img;
}

bool JpegFrameSize(const unsigned char* p, size_t n, int& width, int& height)
{
    if (!p || n < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return false;
    size_t i = 2;
    while (i + 4 <= n) {
        if (p[i] != 0xFF)
            return false;
        const unsigned char m = p[i + 1];
        if (m == 0xFF) {   // fill byte
            ++i;
            continue;
        }
        if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {   // markers without a length
            i += 2;
            continue;
        }
        const size_t len = (size_t(p[i + 2]) << 8) | p[i + 3];
        if (len < 2)
            return false;
        const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (sof) {
            if (i + 9 > n)
                return false;
            height = (p[i + 5] << 8) | p[i + 6];
            width = (p[i + 7] << 8) | p[i + 8];
            return true;
        }
        if (m == 0xDA || m == 0xD9)   // scan data or the end before any frame header
            return false;
        i += 2 + len;
    }
    return false;
}
