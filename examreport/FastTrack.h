#pragma once
// The Fast Track verdict of a nail-fold examination, from the findings of
// each finger: a fixed two-step rule, so the clinician can see why.
#include <optional>
#include <vector>

namespace exam {

enum class Morphology {
    Normal,
    NonSpecific,  // tortuous or crossing loops
    Abnormal,     // ramified, bushy, bizarre
};

struct FingerFindings {
    bool evaluable = true;
    std::optional<double> densityPerMm;  // empty: density not evaluable
    int normal = 0, dilated = 0, giant = 0;
    Morphology morphology = Morphology::Normal;
};

enum class Verdict { NotEvaluable, NonScleroderma, Scleroderma };

// Which branch of the rule decided; the reason shown beside the verdict.
enum class Rule {
    NotEvaluable,               // nothing on the finger could be judged
    DensityAndNoGiants,         // no giants and density of at least 7 per mm
    Giants,                     // giant capillaries
    LowDensityAbnormalShapes,   // density of 3 per mm or less with abnormal shapes
    LowDensity,                 // otherwise: density below 7 per mm
    DensityUnknown,             // otherwise: no giants, density not evaluable
};

struct FastTrackResult {
    Verdict verdict = Verdict::NotEvaluable;
    Rule rule = Rule::NotEvaluable;
    int finger = -1;  // for an examination: the finger that decided
};

FastTrackResult FastTrack(const FingerFindings& f);
// The worst finger decides; among equals the first one.
FastTrackResult FastTrack(const std::vector<FingerFindings>& fingers);

// The density as the report shows it (one decimal), which the rule uses,
// so a printed 7.0 never reads as below 7.
double ShownDensity(double densityPerMm);

}  // namespace exam
