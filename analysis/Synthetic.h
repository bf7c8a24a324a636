#pragma once
// Synthetic pictures with a known truth, for the tests, the benchmarks and
// the command-line tool's demonstration: stage micrometers, capillary loops
// and a textured capillary field for focus stacks.
#include <opencv2/core.hpp>

namespace qa {

struct MicrometerSpec {
    cv::Size size{1280, 720};
    double spacingUm = 10;
    double umPerPxX = 1, umPerPxY = 1;
    double rotationDeg = 0;
    double blurSigma = 0;
    double noiseSigma = 0;     // grey levels
    int jpegQuality = 0;       // 0: no JPEG round trip
    bool bothAxes = true;      // a grid reticle, else one scale along x
    unsigned seed = 1;
};
// A BGR picture of a stage micrometer, dark lines on a bright field: a
// square grid reticle (every fifth line wider) or a linear scale.
cv::Mat MakeMicrometer(const MicrometerSpec& desc);

struct LoopSpec {
    cv::Size size{640, 480};
    double widthUm = 20;       // the vessel's diameter, the truth
    double umPerPx = 1.5;
    double limbGapUm = 0;      // centre line to centre line of the limbs; 0: automatic
    double blurSigma = 0;
    double noiseSigma = 0;
    unsigned seed = 1;
};
struct LoopTruth {
    cv::Point2d limbCentre[2];  // a point on each limb's centre line (mid height)
    cv::Point2d apex;           // the top of the turn, on the centre line
    cv::Point2d apexCentre;     // centre of the turn's arc
    double widthPx = 0;
};
// One hairpin capillary loop on pink tissue: two vertical limbs joined by a
// half circle; the blood column absorbs along its chord (strongly in green).
cv::Mat MakeLoop(const LoopSpec& desc, LoopTruth* truth);

// A capillary field with fine texture for focus tests, contrast scaled
// about its mean; size sets the resolution of the same scene.
cv::Mat MakeField(cv::Size size, unsigned seed, double contrast = 1.0);

// Gaussian blur with sigma scaled to the picture (sigma is in px of a
// 640-wide picture), plus Gaussian noise; sigma 0 leaves it sharp.
cv::Mat Degrade(const cv::Mat& picture, double blurSigma640, double noiseSigma, unsigned seed);

}  // namespace qa
