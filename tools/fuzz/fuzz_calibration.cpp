// Calibration.ini: only plausible finite scales are taken, and what is
// written reads back to the very same profiles.
#include "analysis/CalibrationStore.h"
#include "analysis/Limits.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qa::CalibrationStore store;
    std::string error;
    const bool clean = store.Parse(std::string(reinterpret_cast<const char*>(data), size), &error);
    if (clean != error.empty())
        std::abort();
    for (const qa::CalibrationProfile& p : store.Profiles())
        if (!qa::InRange(p.umPerPxX, qa::kMinUmPerPx, qa::kMaxUmPerPx)
            || !qa::InRange(p.umPerPxY, qa::kMinUmPerPx, qa::kMaxUmPerPx) || p.width <= 0 || p.height <= 0)
            std::abort();
    std::string text;
    if (!store.Serialize(&text))
        std::abort();
    qa::CalibrationStore back;
    if (!back.Parse(text, &error) || back.Profiles().size() != store.Profiles().size())
        std::abort();
    for (size_t i = 0; i < store.Profiles().size(); ++i) {
        const qa::CalibrationProfile &a = store.Profiles()[i], &b = back.Profiles()[i];
        if (a.umPerPxX != b.umPerPxX || a.umPerPxY != b.umPerPxY || a.spacingUm != b.spacingUm || a.id != b.id
            || a.magnification != b.magnification || a.width != b.width || a.height != b.height || a.date != b.date)
            std::abort();
    }
    return 0;
}
