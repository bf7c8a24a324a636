#include "capture/JpegDecoder.h"
#include "capture/FrameImage.h"
#include "capture/PixelKernels.h"

#include <algorithm>
#include <climits>
#include <turbojpeg.h>

JpegDecoder::JpegDecoder() : m_handle(tjInitDecompress()) {}

JpegDecoder::~JpegDecoder()
{
    if (m_handle)
        tjDestroy(static_cast<tjhandle>(m_handle));
}

bool JpegDecoder::PeekSize(const uint8_t* data, size_t length, int* width, int* height)
{
    // The start-of-image marker first: cheap refusal of what cannot be a JPEG.
    if (!m_handle || !data || length < 4 || data[0] != 0xFF || data[1] != 0xD8 || length > (size_t)INT_MAX)
        return false;
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(static_cast<tjhandle>(m_handle), data, (unsigned long)length, &w, &h, &subsamp,
                            &colorspace) != 0)
        return false;
    if (w <= 0 || h <= 0)
        return false;
    *width = w;
    *height = h;
    return true;
}

void MirrorRowsInPlace(cv::Mat& frame)
{
    if (frame.channels() == 3) {
        for (int y = 0; y < frame.rows; ++y)
            pixels::MirrorBgrRow(frame.ptr<uint8_t>(y), frame.cols);
        return;
    }
    const int w = frame.cols, ch = frame.channels();
    for (int y = 0; y < frame.rows; ++y) {
        uint8_t* a = frame.ptr<uint8_t>(y);
        uint8_t* b = a + (w - 1) * ch;
        for (; a < b; a += ch, b -= ch)
            for (int c = 0; c < ch; ++c)
                std::swap(a[c], b[c]);
    }
}

bool JpegDecoder::Decode(const uint8_t* data, size_t length, cv::Mat& frame, int reduce, bool turn, int maxSide)
{
    int w = 0, h = 0;
    if (!PeekSize(data, length, &w, &h) || w > maxSide || h > maxSide) {
        frame.release();
        return false;
    }
    if (reduce != 2 && reduce != 4 && reduce != 8)
        reduce = 1;
    // The decoder's own scaled sizes (rounded up, as its scaling does).
    const tjscalingfactor sf{1, reduce};
    const int ow = TJSCALED(w, sf), oh = TJSCALED(h, sf);
    // A frame someone else still holds (a shallow copy) is never written to.
    const bool reusable = !frame.empty() && frame.cols == ow && frame.rows == oh && frame.type() == CV_8UC3
                          && HasPaddedRows(frame) && frame.u && frame.u->refcount == 1;
    if (!reusable) {
        frame = CreateFrameImage(ow, oh, 3);
        if (frame.empty())
            return false;
    }
    // Bottom-up output gives the vertical half of the turn for free; the
    // horizontal half is one cheap pass over rows already in the cache.
    const int flags = turn ? TJFLAG_BOTTOMUP : 0;
    if (tjDecompress2(static_cast<tjhandle>(m_handle), data, (unsigned long)length, frame.data, ow,
                      (int)frame.step[0], oh, TJPF_BGR, flags) != 0) {
        // A warning (a truncated or slightly damaged sample) still decodes
        // what it can; only a real error refuses the picture.
        if (tjGetErrorCode(static_cast<tjhandle>(m_handle)) != TJERR_WARNING) {
            frame.release();
            return false;
        }
    }
    if (turn)
        MirrorRowsInPlace(frame);
    return true;
}
