#pragma once
// Frame images: cv::Mat, 8 bits per channel, BGR (CV_8UC3), rows top-down
// and padded to a multiple of 4 bytes, so a row stride always suits a
// device-independent bitmap / QImage without copying. The padded buffer is
// a wider byte matrix; the image is a view of its first 3*W bytes per row,
// sharing the buffer's reference count. For 1280 and 640 wide frames the
// padding is empty and the image is continuous.
#include <opencv2/core.hpp>
#include <cstddef>

// Bytes per row of a frame image of that width and channel count.
constexpr int FrameStride(int width, int channels = 3) { return (width * channels + 3) & ~3; }

// A new frame image (contents undefined); empty when a size is not positive
// or absurd (>= 10000).
cv::Mat CreateFrameImage(int width, int height, int channels = 3);

// True for a CV_8U image whose rows are 4-byte aligned.
bool HasPaddedRows(const cv::Mat& img);

// Copy into a freshly allocated padded image of the same type (any 8-bit
// channel count).
cv::Mat CopyToFrameImage(const cv::Mat& src);

// Decode one motion-JPEG sample into a 3-channel frame image. reduce is 1,
// 2, 4 or 8 (the decoder scales while decoding). Anything that is not a
// decodable JPEG gives an empty Mat; nothing throws.
cv::Mat DecodeSample(const unsigned char* data, size_t length, int reduce = 1);

// Width and height from a JPEG's frame header, so a picture is sized before
// anything is allocated for it. False when no frame header is found.
bool JpegFrameSize(const unsigned char* data, size_t length, int& width, int& height);

// A window rectangle: right and bottom exclusive; may come right-to-left or
// bottom-to-top.
struct WinRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};
