#include "analysis/CalibrationStore.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace qa {
namespace {

std::string Trim(const std::string& s)
{
    const auto a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return {};
    const auto b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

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

bool Usable(const CalibrationProfile& p)
{
    return p.umPerPxX > 0 && p.umPerPxY > 0 && p.width > 0 && p.height > 0 && !p.id.empty();
}

}  // namespace

bool CalibrationStore::Load(const std::string& path, std::string* error)
{
    m_profiles.clear();
    std::ifstream in(path);
    if (!in)
        return true;   // none yet
    std::string line, bad;
    CalibrationProfile cur;
    bool inSection = false;
    int lineNo = 0;
    auto flush = [&] {
        if (inSection && Usable(cur))
            Put(cur);
        else if (inSection && bad.empty())
            bad = "incomplete calibration [" + cur.magnification + "]";
    };
    while (std::getline(in, line)) {
        ++lineNo;
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            flush();
            cur = {};
            inSection = ParseSection(line.substr(1, line.size() - 2), cur);
            if (!inSection && bad.empty())
                bad = "line " + std::to_string(lineNo) + ": unknown section";
            continue;
        }
        const auto eq = line.find('=');
        if (!inSection || eq == std::string::npos)
            continue;
        const std::string k = Trim(line.substr(0, eq)), v = Trim(line.substr(eq + 1));
        try {
            if (k == "Id")
                cur.id = v;
            else if (k == "UmPerPxX")
                cur.umPerPxX = std::stod(v);
            else if (k == "UmPerPxY")
                cur.umPerPxY = std::stod(v);
            else if (k == "SpacingUm")
                cur.spacingUm = std::stod(v);
            else if (k == "Date")
                cur.date = v;
        } catch (...) {
            if (bad.empty())
                bad = "line " + std::to_string(lineNo) + ": not a number";
        }
    }
    flush();
    if (!bad.empty() && error)
        *error = bad;
    return bad.empty();
}

bool CalibrationStore::Save(const std::string& path, std::string* error) const
{
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        if (!out) {
            if (error)
                *error = "cannot write " + tmp;
            return false;
        }
        out << "; micrometres per pixel, from a stage micrometer, per magnification and capture size\n";
        char buf[64];
        for (const CalibrationProfile& p : m_profiles) {
            out << "[" << p.magnification << " " << p.width << "x" << p.height << "]\n";
            out << "Id=" << p.id << "\n";
            std::snprintf(buf, sizeof buf, "%.6f", p.umPerPxX);
            out << "UmPerPxX=" << buf << "\n";
            std::snprintf(buf, sizeof buf, "%.6f", p.umPerPxY);
            out << "UmPerPxY=" << buf << "\n";
            std::snprintf(buf, sizeof buf, "%g", p.spacingUm);
            out << "SpacingUm=" << buf << "\n";
            out << "Date=" << p.date << "\n\n";
        }
        out.flush();
        if (!out) {
            if (error)
                *error = "cannot write " + tmp;
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        if (error)
            *error = "cannot replace " + path;
        return false;
    }
    return true;
}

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
    localtime_r(&when, &tm);
    char stamp[32], date[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
    p.id = magnification + "-" + std::to_string(width) + "x" + std::to_string(height) + "-" + stamp;
    p.date = date;
    return p;
}

}  // namespace qa
