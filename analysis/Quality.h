#pragma once
// Picture quality while the operator positions the finger: focus, exposure
// and motion, measured on a reduced copy of each frame.
#include <deque>
#include <opencv2/core.hpp>

namespace qa {

constexpr int kQualityWidth = 320;      // the reduced copy's width
constexpr int kSaturatedLevel = 250;    // a channel at or above is clipped
constexpr int kDarkLevel = 20;          // every channel at or below is near black

struct Exposure {
    double saturated = 0;   // fraction of pixels with a clipped channel
    double saturatedRed = 0;
    double dark = 0;        // fraction of near-black pixels
};
// Exact fractions over every pixel of a BGR picture.
Exposure MeasureExposure(const cv::Mat& bgr);

// The reduced grey copy the focus and motion measures use: kQualityWidth
// wide whatever the picture's size, so they do not depend on it.
cv::Mat ReduceForQuality(const cv::Mat& bgr);

struct Focus {
    double ratio = 0;       // Laplacian energy over gradient energy (contrast-free)
    double tenengrad = 0;   // mean squared Sobel gradient (scales with contrast)
};
Focus MeasureFocus(const cv::Mat& reducedGrey);

// Shift between two reduced copies of equal size by phase correlation, in
// px of the reduced copy; response receives the peak's strength.
cv::Point2d MeasureShift(const cv::Mat& prevReduced, const cv::Mat& reduced, double* response = nullptr);

struct QualityMetrics {
    Focus focus;
    Exposure exposure;
};
QualityMetrics MeasureQuality(const cv::Mat& bgr);

enum class Light { Green, Amber, Red };

struct QualityState {
    Light focus = Light::Green, exposure = Light::Green, motion = Light::Green;
    double focusRelative = 1;   // focus over the session's recent best
    double motionPx = 0;        // px per second in a picture fullWidth wide
    Exposure exposureValues;
    bool overExposed = false, underExposed = false;
};

// Turns per-frame metrics into the three lights. Focus is judged against
// the best the session has seen lately (that best fades over ~a minute, so a
// new finger or field is not held to an old one), never against a fixed
// value.
class QualityTracker {
public:
    // reduced: ReduceForQuality of the frame; fullWidth: the frame's width;
    // t: seconds, monotonic.
    QualityState Update(const cv::Mat& reduced, const Exposure& e, int fullWidth, double t);
    void Reset();

private:
    double m_best = 0, m_bestT = 0;
    cv::Mat m_prev;
    double m_prevT = 0;
    double m_motion = 0;   // smoothed, full-frame px per second
};

// The sharpest frame of the last `window` seconds (a monotonic queue).
class BestFrameWindow {
public:
    explicit BestFrameWindow(double window = 2.0) : m_window(window) {}
    void Push(double t, double score, const cv::Mat& frame);
    bool Empty() const { return m_q.empty(); }
    double BestScore() const { return m_q.empty() ? 0 : m_q.front().score; }
    const cv::Mat& BestFrame() const;
    // the frame to keep instead of `current`: the best one when current is
    // markedly worse (below `factor` of it), else empty
    cv::Mat Instead(double currentScore, double factor = 0.8) const;
    // drops the frames older than the window before `now` (no push since)
    void Expire(double now);
    void Clear() { m_q.clear(); }

private:
    struct Item {
        double t, score;
        cv::Mat frame;
    };
    double m_window;
    std::deque<Item> m_q;
};

}  // namespace qa
