#pragma once
// The calibrations of this workstation: one per magnification and capture
// size, kept in one small ini-style text file in the program folder.
#include <ctime>
#include <string>
#include <vector>

namespace qa {

struct CalibrationProfile {
    std::string id;             // "50X-1280x720-20261220-120500"
    std::string magnification;  // "50X" or "200X"
    int width = 0, height = 0;  // capture size
    double umPerPxX = 0, umPerPxY = 0;
    double spacingUm = 0;       // the micrometer used
    std::string date;           // "2026-12-20 12:05:00", local time
};

class CalibrationStore {
public:
    static constexpr const char* kFileName = "Calibration.ini";

    // A missing file is an empty store. Only a regular file of a few KiB is
    // read (never waiting on a FIFO in its place). A value that is not a
    // finite number in the plausible range (kMinUmPerPx to kMaxUmPerPx) is
    // refused, and so its profile; false, and error names each refusal.
    bool Load(const std::string& path, std::string* error = nullptr);
    // The same from the file's text.
    bool Parse(const std::string& text, std::string* error = nullptr);
    // Written (in digits that read back exactly) to a random new file beside
    // it, synced and renamed, so a crash leaves the old one; a profile out of
    // the plausible range is refused and nothing written.
    bool Save(const std::string& path, std::string* error = nullptr) const;
    // The file's text as Save writes it.
    bool Serialize(std::string* text, std::string* error = nullptr) const;

    const CalibrationProfile* Find(const std::string& magnification, int width, int height) const;
    // replaces the profile of the same magnification and size
    void Put(const CalibrationProfile& p);
    const std::vector<CalibrationProfile>& Profiles() const { return m_profiles; }

    static CalibrationProfile Make(const std::string& magnification, int width, int height, double umPerPxX,
                                   double umPerPxY, double spacingUm, std::time_t when);

private:
    std::vector<CalibrationProfile> m_profiles;
};

}  // namespace qa
