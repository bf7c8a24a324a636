#pragma once
// The operator's capillary count: a 1 mm bracket laid along the distal row,
// the detected apices inside it, marks removed and added by hand, undo, and
// "not evaluable" as an answer of its own. Pure state; the window draws it.
#include "analysis/DensityCount.h"

#include <opencv2/core.hpp>
#include <optional>
#include <vector>

namespace qa {

struct CountMark {
    Capillary capillary;
    bool added = false;   // placed by the operator, not detected
};

struct Bracket {
    cv::Point2d centre;        // picture px
    double angleDeg = 0;       // along the row
    double lengthUm = 1000;
    double halfBandUm = 150;   // apices this far either side of its line count
};

class OperatorCount {
public:
    OperatorCount() = default;

    // Detection on a new picture (the first one, or the next live picture):
    // the bracket is laid along the row's middle the first time and stays
    // where the operator put it afterwards; removals and additions hold.
    void SetPicture(const cv::Mat& picture, const Scale& scale);

    const Bracket& GetBracket() const { return m_state.bracket; }
    Segment BracketSegment() const;                // its line, picture px
    void MoveBracket(cv::Point2d centre);          // undoable
    void TurnBracket(double angleDeg);             // undoable
    // A drag: one undo step for the whole of it, then the bracket follows.
    void BeginBracketChange() { Push(); }
    void PlaceBracket(cv::Point2d centre, double angleDeg);

    bool InBracket(cv::Point2d p) const { return Inside(p); }
    // The marks inside the bracket, detected and added, along the row.
    std::vector<CountMark> Marks() const;
    // Removes the mark nearest to `at` within reachPx; false: none there.
    bool RemoveNear(cv::Point2d at, double reachPx);
    // A missed apex at `at`: its width measured on the picture.
    void Add(cv::Point2d at);
    void SetNotEvaluable(bool on);
    bool NotEvaluable() const { return m_state.notEvaluable; }
    bool Undo();
    bool CanUndo() const { return !m_undo.empty(); }

    // Capillaries per mm inside the bracket; empty when not evaluable or
    // without a picture.
    std::optional<double> DensityPerMm() const;
    const Scale& GetScale() const { return m_scale; }
    bool HasPicture() const { return !m_picture.empty(); }

private:
    struct State {
        Bracket bracket;
        std::vector<cv::Point2d> removed;   // detected apices taken out, picture px
        std::vector<Capillary> added;
        bool notEvaluable = false;
    };
    void Push();
    bool Inside(cv::Point2d p) const;
    bool Removed(cv::Point2d p) const;

    cv::Mat m_picture;                      // the latest picture's copy, for added marks
    Scale m_scale;
    std::vector<Capillary> m_detected;      // on the latest picture
    cv::Point2d m_rowDir{1, 0};
    State m_state;
    std::vector<State> m_undo;
    bool m_placed = false;
};

}  // namespace qa
