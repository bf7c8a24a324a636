#pragma once
// Synthetic pictures with a known truth, for the tests, the benchmarks and
// the command-line tool's demonstration: stage micrometers, capillary loops
// and a textured capillary field for focus stacks.
#include <opencv2/core.hpp>
#include <vector>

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
// about its mean; size sets the resolution of the same scene. A loop whose
// bit is set in `missingLoops` (left to right) is not drawn, the rest of the
// scene staying as it was: the same field before new loops grew.
cv::Mat MakeField(cv::Size size, unsigned seed, double contrast = 1.0, unsigned missingLoops = 0);

struct NailfoldScene {
    cv::Size size{1280, 720};
    double umPerPx = 1.5;
    double rowAngleDeg = 0;       // the distal row's slope in the picture
    double rowAt = 0.38;          // where the row crosses the middle column, fraction of the height
    double densityPerMm = 9;      // loops of the distal row per mm (before gaps)
    double dilatedShare = 0.1, giantShare = 0;
    double tortuousShare = 0.15, crossingShare = 0.1;
    int avascularGaps = 0;        // stretches of 250-450 um without loops
    bool secondRow = false;       // a deeper, fainter row behind the distal one
    bool cuticle = false;         // a yellowish band beyond the apices
    int haemorrhages = 0;         // dark brown spots beyond the apices
    int oilReflections = 0;       // bright specks
    double contrast = 1;          // 1 full; lower veils the vessels
    double unevenLight = 0;       // 0 even; 1 strong gradient and vignetting
    double blurSigma = 0.6;       // px
    double noiseSigma = 2;        // grey levels
    int jpegQuality = 0;
    unsigned seed = 1;
};
struct NailfoldLoop {
    cv::Point2d apex;             // top of the turn, centre line (picture px)
    cv::Point2d apexOuter;        // top of the turn, outer edge of the blood column
    double apexUm = 0;            // the blood column's diameter at the turn
};
struct NailfoldTruth {
    std::vector<NailfoldLoop> loops;   // the distal row's loops whose apex is in the picture
    cv::Point2d rowPoint, rowDir;      // the row's line: a point on it, unit direction
    double rowMm = 0;                  // the row's line inside the picture
    double densityPerMm = 0;           // loops.size() / rowMm
};
// A nail-fold field: hairpin loops whose apices form the distal row, on
// mottled pink skin, with what real pictures bring (a second row, a cuticle
// band, haemorrhages, reflections, uneven light, gaps, twisted loops).
cv::Mat MakeNailfold(const NailfoldScene& desc, NailfoldTruth* truth);

// Gaussian blur with sigma scaled to the picture (sigma is in px of a
// 640-wide picture), plus Gaussian noise; sigma 0 leaves it sharp.
cv::Mat Degrade(const cv::Mat& picture, double blurSigma640, double noiseSigma, unsigned seed);

}  // namespace qa
