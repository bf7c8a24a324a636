#pragma once
// Scale of the picture from a stage micrometer: the tick period along line
// profiles, found per tick family (ticks across x, ticks across y), turned
// into micrometres per pixel in x and in y.
#include <opencv2/core.hpp>
#include <string>

namespace qa {

struct ScaleEstimate {
    bool ok = false;
    std::string error;          // one line, when !ok
    double umPerPxX = 0, umPerPxY = 0;
    bool bothAxes = false;      // false: one tick family only, square pixels assumed
    // per family: period along its normal in px, normal angle in degrees,
    // and the strength of the periodicity (normalised autocorrelation, 0..1)
    double periodPx[2] = {0, 0};
    double angleDeg[2] = {0, 0};
    double strength[2] = {0, 0};
};

// picture: 8-bit grey or BGR. spacingUm: the micrometer's tick spacing.
ScaleEstimate CalibrateMicrometer(const cv::Mat& picture, double spacingUm);

// Period of a periodic 1-D signal (samples one unit apart) by its
// autocorrelation, refined over the peaks at multiples of the period.
// Returns 0 when there is no clear period between minPeriod and a third of
// the signal. strength receives the normalised height of the first peak.
double ProfilePeriod(const std::vector<double>& profile, double minPeriod, double* strength = nullptr);

}  // namespace qa
