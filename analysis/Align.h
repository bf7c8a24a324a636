#pragma once
// Registering an earlier picture of the same finger onto the current one
// (translation, rotation and a small change of scale), so a follow-up shows
// the same loops side by side.
#include <opencv2/core.hpp>
#include <string>

namespace qa {

struct Alignment {
    bool ok = false;
    std::string error;
    cv::Matx23d toCurrent = cv::Matx23d(1, 0, 0, 0, 1, 0);  // earlier px -> current px
    double angleDeg = 0;   // counter-clockwise in picture coordinates (y down)
    double scale = 1;
    cv::Point2d shift;     // of the earlier picture's centre
    double match = 0;      // normalised correlation of the overlap after alignment
};

// Both BGR or grey, any sizes. A rough estimate from the two spectra (log-polar
// phase correlation for turn and scale, then phase correlation for the shift)
// refined by least squares on a picture pyramid.
Alignment AlignPictures(const cv::Mat& earlier, const cv::Mat& current);

// The earlier picture laid onto the current one's frame; outside it black.
cv::Mat WarpToCurrent(const cv::Mat& earlier, const Alignment& a, cv::Size currentSize);

}  // namespace qa
