#include "livefeed/BestFrame.h"

void CBestFrameKeeper::SetEnabled(bool on)
{
    m_bEnabled = on;
    if (!on)
        Clear();
}

bool CBestFrameKeeper::Due(double t) const
{
    return m_bEnabled.load() && t - m_lastT.load() >= kInterval;
}

double CBestFrameKeeper::Score(const cv::Mat& frame)
{
    // the contrast-free measure the quality light uses
    return qa::MeasureFocus(qa::ReduceForQuality(frame)).ratio;
}

void CBestFrameKeeper::Offer(const cv::Mat& frame, double t)
{
    if (!Due(t) || frame.empty() || frame.type() != CV_8UC3)
        return;
    m_lastT = t;
    const double score = Score(frame);
    cv::Mat copy = frame.clone();   // the camera reuses or draws on its own
    std::lock_guard<std::mutex> lock(m_mutex);
    // a camera of another size: the older frames are not this picture
    if (!m_window.Empty() && m_window.BestFrame().size() != frame.size())
        m_window.Clear();
    m_window.Push(t, score, copy);
}

cv::Mat CBestFrameKeeper::Instead(const cv::Mat& current, double t)
{
    if (!m_bEnabled.load() || current.empty() || current.type() != CV_8UC3)
        return {};
    const double score = Score(current);
    cv::Mat best;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_window.Expire(t);
        best = m_window.Instead(score, kWorse);
    }
    if (best.empty() || best.size() != current.size())
        return {};
    return best.clone();   // stamped by the caller: the kept one stays clean
}

void CBestFrameKeeper::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_window.Clear();
    m_lastT = -1e9;
}
