#include "capture/FrameImage.h"
#include "capture/JpegDecoder.h"

#include <opencv2/imgcodecs.hpp>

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
