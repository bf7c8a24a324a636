#include "examreport/FastTrack.h"

#include <cmath>

namespace exam {

double ShownDensity(double d)
{
    return std::round(d * 10.0) / 10.0;
}

FastTrackResult FastTrack(const FingerFindings& f)
{
    if (!f.evaluable)
        return {Verdict::NotEvaluable, Rule::NotEvaluable};
    const bool giants = f.giant > 0;
    const std::optional<double> d =
        f.densityPerMm ? std::optional<double>(ShownDensity(*f.densityPerMm)) : std::nullopt;
    if (!giants && d && *d >= 7.0)
        return {Verdict::NonScleroderma, Rule::DensityAndNoGiants};
    if (giants)
        return {Verdict::Scleroderma, Rule::Giants};
    if (d && *d <= 3.0 && f.morphology == Morphology::Abnormal)
        return {Verdict::Scleroderma, Rule::LowDensityAbnormalShapes};
    if (d)
        return {Verdict::NonScleroderma, Rule::LowDensity};
    return {Verdict::NonScleroderma, Rule::DensityUnknown};
}

namespace {
int Severity(Verdict v)
{
    switch (v) {
    case Verdict::Scleroderma: return 2;
    case Verdict::NonScleroderma: return 1;
    case Verdict::NotEvaluable: break;
    }
    return 0;
}
}  // namespace

FastTrackResult FastTrack(const std::vector<FingerFindings>& fingers)
{
    FastTrackResult worst;
    for (size_t i = 0; i < fingers.size(); ++i) {
        FastTrackResult r = FastTrack(fingers[i]);
        r.finger = int(i);
        if (worst.finger < 0 || Severity(r.verdict) > Severity(worst.verdict))
            worst = r;
    }
    return worst;
}

}  // namespace exam
