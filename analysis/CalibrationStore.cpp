/*
 * Keeps scale profiles in a vector and converts them to and from ini-style text. Reading goes from
 * Load through Parse, which fills one profile per section and stores it through Put once the
 * section ends. Writing goes from Save through Serialize, which puts each profile through the same
 * usability test as reading. Magnification, width and height together form the key that Find and
 * Put compare, and Make builds a profile without storing it.
 */
#include "analysis/CalibrationStore.h"
#include "analysis/Limits.h"
#include "fileio/SafeFile.h"

#include <charconv>
#include <sstream>

namespace qa {
namespace {

// Strips the carriage return of CRLF files too. For "  Id \r" a is 2 and b is 3, so two characters
// are kept.
std::string Trim(const std::string& s)
{
    const auto a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return {};
    const auto b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Splits at the first space, then the stream reads 1280, the letter x and 720. On failure p may be
// partly filled, so the caller must go by the result.
bool ParseSection(const std::string& name, CalibrationProfile& p)
{
    // "50X 1280x720"
    const auto sp = name.find(' ');
    if (sp == std::string::npos)
        return false;
    p.magnification = name.substr(0, sp);
    int w = 0, h = 0;
    char x = 0;
    std::istringstream in(name.substr(sp + 1));
    if (!(in >> w >> x >> h) || x != 'x' || w <= 0 || h <= 0)
        return false;
    p.width = w;
    p.height = h;
    return !p.magnification.empty();
}

// Spacing and date are not tested, so a profile lacking either is still usable.
bool Usable(const CalibrationProfile& p)
{
    return InRange(p.umPerPxX, kMinUmPerPx, kMaxUmPerPx) && InRange(p.umPerPxY, kMinUmPerPx, kMaxUmPerPx)
           && p.width > 0 && p.height > 0 && !p.id.empty();
}

// Far past any real file: a few profiles of a few lines.
constexpr size_t kMaxFileBytes = 64 * 1024;

// The shortest text that reads back as exactly v.
std::string Exact(double v)
{
    // The shortest form of a double needs at most 24 characters. to_chars writes no terminator, so
    // the string is cut at r.ptr.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

}  // namespace

bool CalibrationStore::Load(const std::string& path, std::string* error)
{
    // Cleared before reading, so a missing or unreadable file leaves no profiles of an earlier
    // load.
    m_profiles.clear();
    const fileio::ReadResult file = fileio::ReadRegularFile(path, kMaxFileBytes);
    if (file.status == fileio::ReadStatus::Missing)
        return true;   // none yet
    if (!file.ok()) {
        if (error)
            *error = file.reason;
        return false;
    }
    return Parse(file.bytes, error);
}

bool CalibrationStore::Parse(const std::string& text, std::string* error)
{
    m_profiles.clear();
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> refused;
    auto refuse = [&](std::string what) {
        // Caps the message at eight entries for a badly damaged file; the result is false all the
        // same.
        if (refused.size() < 8)
            refused.push_back(std::move(what));
    };
    CalibrationProfile cur;
    bool inSection = false;
    int lineNo = 0;
    // Ends the current section. Since Put replaces by key, the later of two sections with the same
    // header wins.
    auto flush = [&] {
        if (inSection && Usable(cur))
            Put(cur);
        else if (inSection)
            refuse("calibration [" + cur.magnification + " " + std::to_string(cur.width) + "x"
                   + std::to_string(cur.height) + "] incomplete, not used");
    };
    while (std::getline(in, line)) {
        ++lineNo;
        line = Trim(line);
        // Only whole lines are comments; a semicolon after a value stays part of it.
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            // Must come before cur is reset, or the section just read would be lost.
            flush();
            cur = {};
            inSection = ParseSection(line.substr(1, line.size() - 2), cur);
            if (!inSection)
                refuse("line " + std::to_string(lineNo) + ": unknown section");
            continue;
        }
        const auto eq = line.find('=');
        // Entries under a refused header are skipped silently, as the header itself was already
        // reported.
        if (!inSection || eq == std::string::npos)
            continue;
        const std::string k = Trim(line.substr(0, eq)), v = Trim(line.substr(eq + 1));
        // A refused value leaves the field as it was, 0 in a fresh section, and flush then judges
        // the whole profile.
        auto number = [&](double* out, double lo, double hi) {
            double x = 0;
            if (ParseNumber(v, &x) && InRange(x, lo, hi))
                *out = x;
            else
                refuse("line " + std::to_string(lineNo) + ": " + k + "=" + v.substr(0, 40) + " refused (not a number from "
                       + Exact(lo) + " to " + Exact(hi) + ")");
        };
        if (k == "Id")
            cur.id = v;
        else if (k == "UmPerPxX")
            number(&cur.umPerPxX, kMinUmPerPx, kMaxUmPerPx);
        else if (k == "UmPerPxY")
            number(&cur.umPerPxY, kMinUmPerPx, kMaxUmPerPx);
        else if (k == "SpacingUm")
            number(&cur.spacingUm, 0, 10000);
        else if (k == "Date")
            cur.date = v;
    }
    // No header follows the last section, so it is stored here.
    flush();
    if (refused.empty())
        return true;
    if (error) {
        error->clear();
        for (const std::string& r : refused)
            *error += (error->empty() ? "" : "; ") + r;
    }
    // False does not mean empty: the usable profiles stay in the store.
    return false;
}

bool CalibrationStore::Serialize(std::string* text, std::string* error) const
{
    std::ostringstream out;
    out << "; micrometres per pixel, from a stage micrometer, per magnification and capture size\n";
    for (const CalibrationProfile& p : m_profiles) {
        // One unusable profile stops the whole text, and *text is left untouched.
        if (!Usable(p)) {
            if (error)
                *error = "calibration " + p.id + " out of range (" + Exact(p.umPerPxX) + " x " + Exact(p.umPerPxY)
                         + " µm per pixel), not saved";
            return false;
        }
        out << "[" << p.magnification << " " << p.width << "x" << p.height << "]\n";
        out << "Id=" << p.id << "\n";
        out << "UmPerPxX=" << Exact(p.umPerPxX) << "\n";
        out << "UmPerPxY=" << Exact(p.umPerPxY) << "\n";
        out << "SpacingUm=" << Exact(p.spacingUm) << "\n";
        out << "Date=" << p.date << "\n\n";
    }
    *text = out.str();
    return true;
}

bool CalibrationStore::Save(const std::string& path, std::string* error) const
{
    std::string text, why;
    // The text is complete before the file is touched.
    if (!Serialize(&text, error))
        return false;
    if (!fileio::WriteFileAtomically(path, text, &why)) {
        if (error)
            *error = path + " " + why;
        return false;
    }
    return true;
}

// The pointer leads into the vector, so a later Put that adds a profile, or a Load or Parse, can
// invalidate it.
const CalibrationProfile* CalibrationStore::Find(const std::string& magnification, int width, int height) const
{
    for (const CalibrationProfile& p : m_profiles)
        if (p.magnification == magnification && p.width == width && p.height == height)
            return &p;
    return nullptr;
}

void CalibrationStore::Put(const CalibrationProfile& p)
{
    for (CalibrationProfile& q : m_profiles)
        if (q.magnification == p.magnification && q.width == p.width && q.height == p.height) {
            q = p;
            return;
        }
    m_profiles.push_back(p);
}

CalibrationProfile CalibrationStore::Make(const std::string& magnification, int width, int height, double umPerPxX,
                                          double umPerPxY, double spacingUm, std::time_t when)
{
    CalibrationProfile p;
    p.magnification = magnification;
    p.width = width;
    p.height = height;
    p.umPerPxX = umPerPxX;
    p.umPerPxY = umPerPxY;
    p.spacingUm = spacingUm;
    std::tm tm{};
    // Fills the local tm instead of the static buffer that localtime shares between threads.
    localtime_r(&when, &tm);
    char stamp[32], date[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
    // The stamp counts whole seconds, so two profiles of one key made within the same second get
    // the same id.
    p.id = magnification + "-" + std::to_string(width) + "x" + std::to_string(height) + "-" + stamp;
    p.date = date;
    return p;
}

}  // namespace qa
