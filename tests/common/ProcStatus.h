#pragma once
// Memory figures of the test process itself, from /proc/self/status.
#include <cstdlib>
#include <fstream>
#include <string>

// Under AddressSanitizer freed memory is held in quarantine, so the peak
// says nothing about the program's own bound there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPeakIsMeaningful = false;
#else
inline constexpr bool kPeakIsMeaningful = true;
#endif

// A field in kB ("VmRSS", "VmHWM"); -1 when it cannot be read.
inline long StatusKb(const char* field)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + key.size());
    return -1;
}
