#pragma once
// Capillary density of a nail-fold picture: the distal row (the loops
// nearest the nail), each loop's apex and apical diameter, and the count
// per millimetre along the row or along a 1 mm stretch of it.
#include "analysis/Measure.h"

#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

namespace qa {

struct Capillary {
    cv::Point2d apex;            // the top of the loop's turn, picture px
    double apexUm = 0;           // apical diameter of the blood column
    WidthClass widthClass = WidthClass::Normal;
    bool measured = false;       // false: the caliper failed, apexUm is the mask's estimate
};

struct Segment {
    cv::Point2d from, to;        // picture px
};

struct DensityOptions {
    // count only along this stretch of the row (the operator's 1 mm);
    // its direction is taken as the row's
    std::optional<Segment> segment;
};

struct DensityResult {
    bool ok = false;
    std::string error;                    // one line, when !ok
    std::vector<Capillary> capillaries;   // the distal row (inside the segment when one is given)
    std::vector<Capillary> deeper;        // loops found behind the distal row, not counted
    Segment row;                          // the distal row's line across the picture
    double rowMm = 0;                     // its length (the segment's with a segment)
    double densityPerMm = 0;
};

// picture: 8-bit BGR. scale: the picture's calibration.
DensityResult CountDensity(const cv::Mat& picture, const Scale& scale, const DensityOptions& options = {});

// Capillaries counted along a segment: those whose apex projects onto it
// and lies within bandUm of its line.
std::vector<Capillary> AlongSegment(const std::vector<Capillary>& all, const Segment& seg, const Scale& scale,
                                    double bandUm = 150);

// The apical diameter at a point the operator added: the caliper across
// the loop's turn, its axis at right angles to the row direction.
Capillary MeasureApex(const cv::Mat& picture, cv::Point2d apex, cv::Point2d rowDir, const Scale& scale);

}  // namespace qa
