#include "capture/FrameImage.h"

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
    // Cheap refusal of what cannot be a JPEG: start-of-image marker first.
    if (!data || length < 4 || data[0] != 0xFF || data[1] != 0xD8 || length > (size_t)INT32_MAX)
        return {};
    int flag = cv::IMREAD_COLOR;
    switch (reduce) {
    case 2: flag = cv::IMREAD_REDUCED_COLOR_2; break;
    case 4: flag = cv::IMREAD_REDUCED_COLOR_4; break;
    case 8: flag = cv::IMREAD_REDUCED_COLOR_8; break;
    default: break;
    }
    cv::Mat img;
    try {
        const cv::Mat buf(1, (int)length, CV_8UC1, const_cast<unsigned char*>(data));
        img = cv::imdecode(buf, flag);
    } catch (const cv::Exception&) {
        return {};
    }
    if (img.empty() || img.type() != CV_8UC3)
        return {};
    if (!HasPaddedRows(img))
        img = CopyToFrameImage(img);
    return img;
}
