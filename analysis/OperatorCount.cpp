/*
 * Combines the apices detected on the latest picture with the operator's own edits into one count.
 * SetPicture replaces the detections, while bracket, removals, additions and the not-evaluable
 * flag sit together in m_state, which is saved whole before an edit and put back whole by Undo.
 * Marks works out the counted set afresh on each call, and RemoveNear and DensityPerMm both build
 * on it, so listing, picking and density agree.
 */
#include "analysis/OperatorCount.h"

#include <algorithm>
#include <cmath>

namespace qa {
namespace {

// a removed or hand-placed apex found again on the next (live, moving)
// picture: loops stand further apart than this
constexpr double kSameApexUm = 30;

double UmBetween(cv::Point2d a, cv::Point2d b, const Scale& s)
{
    return DistanceUm(a, b, s);
}

}  // namespace

void OperatorCount::SetPicture(const cv::Mat& picture, const Scale& scale)
{
    // Copying a cv::Mat shares its pixels, so the clone keeps later widths independent of a buffer
    // the caller may reuse.
    m_picture = picture.clone();
    m_scale = scale;
    const DensityResult r = CountDensity(m_picture, scale);
    m_detected = r.ok ? r.capillaries : std::vector<Capillary>{};
    if (r.ok) {
        const cv::Point2d d = r.row.to - r.row.from;
        const double n = std::hypot(d.x, d.y);
        // A failed detection or a row without length leaves the previous direction in place, so
        // MeasureApex still gets a unit vector.
        if (n > 0)
            m_rowDir = d / n;
    }
    if (!m_placed) {
        // along the row, in its middle
        m_state.bracket.centre = r.ok ? (r.row.from + r.row.to) / 2 : cv::Point2d(picture.cols / 2.0, picture.rows / 2.0);
        m_state.bracket.angleDeg = std::atan2(m_rowDir.y, m_rowDir.x) * 180 / CV_PI;
        m_placed = true;
    }
}

Segment OperatorCount::BracketSegment() const
{
    const Bracket& b = m_state.bracket;
    const double a = b.angleDeg * CV_PI / 180;
    // half the length in px along the bracket, unequal scales allowed
    const cv::Point2d dirUm(std::cos(a) * m_scale.umPerPxX, std::sin(a) * m_scale.umPerPxY);
    const double umPerPxAlong = std::hypot(dirUm.x, dirUm.y);
    // At 2 um per px on both axes, a 1000 um bracket reaches 250 px either side of its centre.
    // Without a scale it shrinks to a point.
    const double halfPx = umPerPxAlong > 0 ? b.lengthUm / 2 / umPerPxAlong : 0;
    const cv::Point2d d(std::cos(a), std::sin(a));
    return {b.centre - d * halfPx, b.centre + d * halfPx};
}

void OperatorCount::Push()
{
    // Picture and detections are not part of the state, so undoing an edit never brings back an
    // older picture's apices.
    m_undo.push_back(m_state);
}

void OperatorCount::MoveBracket(cv::Point2d centre)
{
    Push();
    m_state.bracket.centre = centre;
}

void OperatorCount::TurnBracket(double angleDeg)
{
    Push();
    m_state.bracket.angleDeg = angleDeg;
}

void OperatorCount::PlaceBracket(cv::Point2d centre, double angleDeg)
{
    m_state.bracket.centre = centre;
    m_state.bracket.angleDeg = angleDeg;
}

bool OperatorCount::Inside(cv::Point2d p) const
{
    return !AlongSegment({Capillary{p}}, BracketSegment(), m_scale, m_state.bracket.halfBandUm).empty();
}

bool OperatorCount::Removed(cv::Point2d p) const
{
    return std::any_of(m_state.removed.begin(), m_state.removed.end(),
                       [&](cv::Point2d q) { return UmBetween(p, q, m_scale) <= kSameApexUm; });
}

std::vector<CountMark> OperatorCount::Marks() const
{
    std::vector<CountMark> out;
    if (!m_scale.Valid())
        return out;
    auto nearAdded = [&](cv::Point2d p) {
        return std::any_of(m_state.added.begin(), m_state.added.end(),
                           [&](const Capillary& a) { return UmBetween(p, a.apex, m_scale) <= kSameApexUm; });
    };
    // A detection close to a hand-placed apex is left out, or the same loop would count twice.
    // Removals apply to detections only; an apex added at a removed place still counts.
    for (const Capillary& c : m_detected)
        if (Inside(c.apex) && !Removed(c.apex) && !nearAdded(c.apex))
            out.push_back({c, false});
    for (const Capillary& c : m_state.added)
        if (Inside(c.apex))
            out.push_back({c, true});
    const double a = m_state.bracket.angleDeg * CV_PI / 180;
    const cv::Point2d d(std::cos(a), std::sin(a));
    // The dot product with the bracket's direction is the position along it, which gives the
    // order.
    std::sort(out.begin(), out.end(),
              [&](const CountMark& p, const CountMark& q) { return p.capillary.apex.dot(d) < q.capillary.apex.dot(d); });
    return out;
}

bool OperatorCount::RemoveNear(cv::Point2d at, double reachPx)
{
    const std::vector<CountMark> marks = Marks();
    const CountMark* best = nullptr;
    double bestD = reachPx;
    for (const CountMark& m : marks) {
        const double d = std::hypot(m.capillary.apex.x - at.x, m.capillary.apex.y - at.y);
        if (d <= bestD) {
            bestD = d;
            best = &m;
        }
    }
    if (!best)
        return false;
    // Saved only once a mark is found, so a miss leaves no empty undo step.
    Push();
    if (best->added) {
        const cv::Point2d p = best->capillary.apex;
        // The mark is a copy of the added entry, so exact comparison finds it; additions sharing
        // that very point go together.
        std::erase_if(m_state.added, [&](const Capillary& c) { return c.apex == p; });
    } else {
        m_state.removed.push_back(best->capillary.apex);
    }
    return true;
}

void OperatorCount::Add(cv::Point2d at)
{
    Push();
    m_state.added.push_back(m_picture.empty() ? Capillary{at} : MeasureApex(m_picture, at, m_rowDir, m_scale));
}

void OperatorCount::SetNotEvaluable(bool on)
{
    if (on == m_state.notEvaluable)
        return;
    Push();
    m_state.notEvaluable = on;
}

bool OperatorCount::Undo()
{
    if (m_undo.empty())
        return false;
    m_state = m_undo.back();
    m_undo.pop_back();
    return true;
}

std::optional<double> OperatorCount::DensityPerMm() const
{
    if (m_state.notEvaluable || !m_scale.Valid() || m_state.bracket.lengthUm <= 0)
        return std::nullopt;
    // Four marks in a 500 um bracket give 4 / 0.5 = 8 per mm. Zero marks give 0, which is an
    // answer, unlike the empty value above.
    return Marks().size() / (m_state.bracket.lengthUm / 1000);
}

}  // namespace qa
