#pragma once
// What a plausible measurement of this microscope is. A value outside
// (or not a finite number) comes from a damaged or forged file, or from a
// calibration gone wrong, and is refused rather than shown.
#include <charconv>
#include <cmath>
#include <string_view>

namespace qa {

constexpr double kMinUmPerPx = 0.01, kMaxUmPerPx = 100;   // scale of a picture
constexpr double kMinWidthUm = 0.5, kMaxWidthUm = 1000;   // a vessel's width
constexpr double kMaxLengthUm = 1e6;                      // a distance or path on a picture

inline bool InRange(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// The whole text as one decimal number ("1.5", "2e-3"); false for
// anything else ("inf", "nan", "0x1p3", "1.5abc", "").
inline bool ParseNumber(std::string_view text, double* out)
{
    if (text.empty() || text.front() == '+')
        return false;
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

}  // namespace qa
