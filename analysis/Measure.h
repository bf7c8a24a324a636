#pragma once
// Lengths on a calibrated picture: point to point, polyline, and a width
// caliper that snaps to a vessel's edges at half maximum.
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace qa {

struct Scale {
    double umPerPxX = 0, umPerPxY = 0;
    bool Valid() const { return umPerPxX > 0 && umPerPxY > 0; }
};

double DistanceUm(cv::Point2d a, cv::Point2d b, const Scale& s);

struct PolylineLength {
    std::vector<double> segmentsUm;
    double totalUm = 0;
};
PolylineLength MeasurePolyline(const std::vector<cv::Point2d>& points, const Scale& s);

struct WidthResult {
    bool ok = false;
    std::string error;
    double widthPx = 0;         // along the caliper
    double widthUm = 0;
    cv::Point2d edge[2];        // the two half-maximum edges, picture px
    cv::Point2d direction;      // unit vector of the caliper used (after snapping)
};

struct CaliperOptions {
    double halfLengthPx = 0;    // search out this far from the centre; 0: 60 px
    bool snapAngle = true;      // turn up to 20 degrees to the narrowest cross-section
};

// picture: BGR or grey. The vessel is darker (blood) or lighter than its
// surroundings; the caliper runs through `at` along `dir`.
WidthResult MeasureWidth(const cv::Mat& picture, cv::Point2d at, cv::Point2d dir, const Scale& s,
                         const CaliperOptions& opt = {});

enum class WidthClass { Normal, Dilated, Giant };
// normal below 20 um, dilated 20 to below 50 um, giant from 50 um
WidthClass ClassifyWidth(double widthUm);
const char* WidthClassName(WidthClass c);

}  // namespace qa
