#pragma once
// The sharpest camera frame of the last two seconds, for a snapshot taken
// a moment after the focus was best (the finger moved, the hand shook).
// Frames are offered from the camera's thread a few times a second; their
// focus is measured there on the reduced copy (about a millisecond) and the
// full-size frame is kept while it can still be the best one.
#include "analysis/Quality.h"

#include <atomic>
#include <mutex>
#include <opencv2/core.hpp>

class CBestFrameKeeper {
public:
    static constexpr double kWindow = 2.0;      // seconds a frame stays a candidate
    static constexpr double kInterval = 0.2;    // seconds between measured frames
    static constexpr double kWorse = 0.8;       // "markedly worse": below this share of the best

    void SetEnabled(bool on);
    bool Enabled() const { return m_bEnabled.load(); }
    // Whether a frame offered at t (seconds, monotonic) would be measured:
    // the camera decodes a frame for it only then.
    bool Due(double t) const;
    // The frame as the camera gave it, before anything is drawn on it.
    void Offer(const cv::Mat& frame, double t);
    // The frame a snapshot of `current` at t should store instead: the best
    // one of the last kWindow seconds when current is markedly worse than it,
    // else empty. The result is the caller's own copy.
    cv::Mat Instead(const cv::Mat& current, double t);
    void Clear();

    static double Score(const cv::Mat& frame);

private:
    std::atomic<bool> m_bEnabled{false};
    std::atomic<double> m_lastT{-1e9};          // last measured offer; any thread
    std::mutex m_mutex;                         // guards m_window, held only to push or copy a header
    qa::BestFrameWindow m_window{kWindow};      // frames in it are never written after the push
};
