#pragma once
// Picture files without OpenCV's codec module (and the hundreds of packages
// it brings): JPEG through TurboJPEG, BMP by our own writer, everything else
// QImage reads or writes (PNG, BMP in all its variants). Images are OpenCV
// 8-bit matrices in OpenCV's channel order (gray, BGR, BGRA).
#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace picture {

enum class Channels {
    Colour,     // always 3 (BGR)
    Gray,       // always 1
    AsStored,   // 1, 3 or 4 (BGRA), as the file holds it
};

// Pictures larger than this are refused before their pixels are allocated.
inline constexpr int kMaxSide = 32768;
inline constexpr int64_t kMaxPixels = 64LL * 1024 * 1024;
// Files larger than this are not read at all.
inline constexpr int64_t kMaxFileBytes = 256LL << 20;

// Empty for what is not a picture that can be read.
cv::Mat Decode(const uint8_t* data, size_t size, Channels want = Channels::Colour);
cv::Mat Decode(const std::vector<uint8_t>& bytes, Channels want = Channels::Colour);
// A regular file only: a pipe or a device would block the read.
cv::Mat Read(const std::string& path, Channels want = Channels::Colour);

// The format by the extension, as a file name ends: ".jpg"/".jpeg" (quality
// 1-100), ".bmp" (8, 24 or 32 bits by the channel count), ".png". False,
// with out empty, for an unknown extension or an image that is not 8-bit
// with 1, 3 or 4 channels.
bool Encode(const cv::Mat& img, const std::string& ext, std::vector<uint8_t>& out, int jpegQuality = 95);
// Encoded whole, then written beside the target and renamed over it.
bool Write(const std::string& path, const cv::Mat& img, int jpegQuality = 95);

// The extension of a path in lower case, with its dot (".jpg"), or "".
std::string Extension(const std::string& path);

}  // namespace picture
