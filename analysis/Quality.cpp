/*
 * Rates pictures for exposure, sharpness and movement, and picks the best of the recent frames.
 * Exposure is counted on the colour pixels, while focus and shift use the small grey copy from
 * ReduceForQuality. QualityTracker::Update turns these figures into lights by comparing with
 * earlier frames, so it carries a fading best focus, the previous copy and a smoothed speed from
 * call to call. BestFrameWindow separately keeps scored frames for a limited time. Both expect
 * times that don't run backwards.
 */
#include "analysis/Quality.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace qa {

Exposure MeasureExposure(const cv::Mat& bgr)
{
    Exposure e;
    if (bgr.empty() || bgr.type() != CV_8UC3)
        return e;
    // A pixel adds to sat or to dark, never both, and satRed is a part of sat. The results are
    // shares of all pixels, from 0 to 1.
    size_t sat = 0, satRed = 0, dark = 0;
    for (int y = 0; y < bgr.rows; ++y) {
        const uchar* p = bgr.ptr(y);
        for (int x = 0; x < bgr.cols; ++x, p += 3) {
            // red first: the capillaries clip there before anything else
            if (p[2] >= kSaturatedLevel) {
                ++sat;
                ++satRed;
            } else if (p[1] >= kSaturatedLevel || p[0] >= kSaturatedLevel) {
                ++sat;
            } else if (p[2] <= kDarkLevel && p[1] <= kDarkLevel && p[0] <= kDarkLevel) {
                ++dark;
            }
        }
    }
    const double n = double(bgr.total());
    e.saturated = sat / n;
    e.saturatedRed = satRed / n;
    e.dark = dark / n;
    return e;
}

cv::Mat ReduceForQuality(const cv::Mat& bgr)
{
    if (bgr.empty())
        return {};
    const int w = kQualityWidth;
    const int h = std::max(1, int(std::lround(double(bgr.rows) * w / bgr.cols)));
    cv::Mat small, grey;
    // Area averaging uses all the source pixels when shrinking; plain sampling could turn fine
    // texture into false detail that the focus measure would count.
    cv::resize(bgr, small, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    if (small.channels() == 3)
        cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
    else
        grey = small;
    return grey;
}

Focus MeasureFocus(const cv::Mat& reducedGrey)
{
    Focus f;
    if (reducedGrey.empty())
        return f;
    cv::Mat g;
    reducedGrey.convertTo(g, CV_32F);
    // a little smoothing keeps sensor noise from passing for detail
    cv::GaussianBlur(g, g, cv::Size(5, 5), 1.0);
    cv::Mat gx, gy, lap;
    cv::Sobel(g, gx, CV_32F, 1, 0, 3);
    cv::Sobel(g, gy, CV_32F, 0, 1, 3);
    cv::Laplacian(g, lap, CV_32F, 1);
    // Leaves out two px at each side, where the filters work partly on pixels made up beyond the
    // border.
    const cv::Rect inner(2, 2, std::max(1, g.cols - 4), std::max(1, g.rows - 4));
    const double grad = cv::sum(gx(inner).mul(gx(inner)) + gy(inner).mul(gy(inner)))[0];
    // Doubling the contrast multiplies this sum and grad by four alike, so their ratio follows
    // sharpness rather than contrast, while tenengrad follows both.
    const double l2 = cv::sum(lap(inner).mul(lap(inner)))[0];
    const double n = double(inner.area());
    f.tenengrad = grad / n;
    // Sobel carries a gain of 4 per axis against the Laplacian's kernel
    f.ratio = grad > 1e-9 ? 16.0 * l2 / grad : 0;
    return f;
}

cv::Point2d MeasureShift(const cv::Mat& prevReduced, const cv::Mat& reduced, double* response)
{
    if (prevReduced.empty() || prevReduced.size() != reduced.size()) {
        if (response)
            *response = 0;
        return {};
    }
    // the middle of the reduced copy, at sizes the transform likes: the
    // edges add cost and little of the finger's movement
    const int w = std::min(160, reduced.cols), h = std::min(120, reduced.rows);
    const cv::Rect mid((reduced.cols - w) / 2, (reduced.rows - h) / 2, w, h);
    cv::Mat a, b;
    prevReduced(mid).convertTo(a, CV_32F);
    reduced(mid).convertTo(b, CV_32F);
    // The window is kept per thread and rebuilt only when the size changes.
    static thread_local cv::Mat win;
    if (win.size() != a.size())
        cv::createHanningWindow(win, a.size(), CV_32F);
    // phase correlation in single precision (the library's own works in
    // double and costs several times as much)
    auto spectrum = [&](cv::Mat& m) {
        // Without the mean removed, overall brightness would dominate the spectrum. The window
        // fades the borders, which the transform would otherwise see as sharp jumps because it
        // treats the picture as repeating.
        m -= cv::mean(m)[0];
        cv::Mat f;
        cv::dft(m.mul(win), f, cv::DFT_COMPLEX_OUTPUT);
        return f;
    };
    const cv::Mat fa = spectrum(a), fb = spectrum(b);
    cv::Mat cross;
    // Current times the conjugate of previous puts the peak at the movement from the previous
    // picture to this one: content that moved right gives a positive x.
    cv::mulSpectrums(fb, fa, cross, 0, true);
    for (int y = 0; y < cross.rows; ++y) {
        cv::Vec2f* p = cross.ptr<cv::Vec2f>(y);
        for (int x = 0; x < cross.cols; ++x) {
            const float m = std::sqrt(p[x][0] * p[x][0] + p[x][1] * p[x][1]);
            // Dividing by the magnitude leaves only the phase, which carries the shift.
            // Frequencies with almost no energy are set to zero, as their phase is noise.
            p[x] = m > 1e-12f ? p[x] / m : cv::Vec2f(0, 0);
        }
    }
    cv::Mat corr;
    cv::dft(cross, corr, cv::DFT_INVERSE | cv::DFT_REAL_OUTPUT | cv::DFT_SCALE);
    cv::Point peak;
    double top = 0;
    cv::minMaxLoc(corr, nullptr, &top, nullptr, &peak);
    // centroid of the 3 x 3 around the peak (wrapping), for sub-pixel
    double sx = 0, sy = 0, sw = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int yy = (peak.y + dy + corr.rows) % corr.rows, xx = (peak.x + dx + corr.cols) % corr.cols;
            // Negative correlation would act as a negative weight and could push the centroid
            // outside the 3 x 3.
            const double v = std::max(0.0f, corr.at<float>(yy, xx));
            sx += v * dx;
            sy += v * dy;
            sw += v;
        }
    double px = peak.x + (sw > 0 ? sx / sw : 0), py = peak.y + (sw > 0 ? sy / sw : 0);
    // The transform wraps, so the far half stands for negative shifts: in a width of 160, a peak
    // at 157 means -3.
    if (px > corr.cols / 2.0)
        px -= corr.cols;
    if (py > corr.rows / 2.0)
        py -= corr.rows;
    if (response)
        *response = top;
    return {px, py};
}

QualityMetrics MeasureQuality(const cv::Mat& bgr)
{
    QualityMetrics q;
    q.exposure = MeasureExposure(bgr);
    q.focus = MeasureFocus(ReduceForQuality(bgr));
    return q;
}

QualityState QualityTracker::Update(const cv::Mat& reduced, const Exposure& e, int fullWidth, double t)
{
    QualityState s;
    const Focus f = MeasureFocus(reduced);
    // the best fades by half in about 40 s
    const double faded = m_best * std::exp(-(t - m_bestT) / 60.0);
    // A frame that reaches the faded best becomes the new reference. Otherwise m_best and its time
    // stay untouched, so the fading always runs from the moment of the best and is not applied
    // twice.
    if (f.ratio >= faded) {
        m_best = f.ratio;
        m_bestT = t;
    }
    // Including the current frame keeps the relative focus at 1 or below; after Reset the first
    // frame is its own best and shows green.
    const double best = std::max(f.ratio, faded);
    s.focusRelative = best > 0 ? f.ratio / best : 1;
    s.focus = s.focusRelative >= 0.85 ? Light::Green : s.focusRelative >= 0.6 ? Light::Amber : Light::Red;

    s.exposureValues = e;
    // a dim picture may have no black pixel at all: its mean tells
    const double mean = reduced.empty() ? 128 : cv::mean(reduced)[0];
    s.overExposed = e.saturated > 0.01;
    s.underExposed = !s.overExposed && (e.dark > 0.15 || mean < 60);
    s.exposure = (e.saturated > 0.05 || e.dark > 0.40 || mean < 35) ? Light::Red
               : (s.overExposed || s.underExposed)                   ? Light::Amber
                                                                      : Light::Green;

    // The time check keeps the division below from a zero or negative interval. When a frame is
    // skipped here, the last speed is still reported.
    if (!m_prev.empty() && m_prev.size() == reduced.size() && t > m_prevT) {
        double resp = 0;
        const cv::Point2d d = MeasureShift(m_prev, reduced, &resp);
        const double px = std::hypot(d.x, d.y) * fullWidth / double(reduced.cols);
        const double speed = px / (t - m_prevT);
        // Half old, half new: from rest, one reading of 80 gives 40 and a still frame after it 20,
        // so a single jolt dies away over a few frames.
        m_motion = 0.5 * m_motion + 0.5 * speed;
    }
    // A clone, since the caller may write the next frame into the same buffer.
    m_prev = reduced.clone();
    m_prevT = t;
    s.motionPx = m_motion;
    // px per second at fullWidth: a few px a second is a hand at rest; a
    // tenth of a 640-wide picture a second smears a snapshot
    s.motion = m_motion < 20 ? Light::Green : m_motion < 60 ? Light::Amber : Light::Red;
    return s;
}

void QualityTracker::Reset()
{
    m_best = m_bestT = 0;
    m_prev.release();
    m_prevT = 0;
    m_motion = 0;
}

void BestFrameWindow::Push(double t, double score, const cv::Mat& frame)
{
    // An older frame that scores no higher can never be the best again, as the new one also
    // outlasts it. Scores therefore fall strictly from front to back and the front is the best:
    // after 5 and 3, a 4 drops the 3 and leaves 5, 4.
    while (!m_q.empty() && m_q.back().score <= score)
        m_q.pop_back();
    m_q.push_back({t, score, frame});
    while (!m_q.empty() && m_q.front().t < t - m_window)
        m_q.pop_front();
}

void BestFrameWindow::Expire(double now)
{
    // Ages the queue when no new frame comes in; one exactly as old as the window stays.
    while (!m_q.empty() && m_q.front().t < now - m_window)
        m_q.pop_front();
}

const cv::Mat& BestFrameWindow::BestFrame() const
{
    // A lasting empty picture, so the returned reference is valid even when the queue is empty.
    static const cv::Mat none;
    return m_q.empty() ? none : m_q.front().frame;
}

cv::Mat BestFrameWindow::Instead(double currentScore, double factor) const
{
    // With a factor of 0.8 and a best of 10, a current score of 7 returns the stored frame and 8
    // returns an empty one, meaning the current frame is good enough.
    if (m_q.empty() || currentScore >= factor * m_q.front().score)
        return {};
    return m_q.front().frame;
}

}  // namespace qa
