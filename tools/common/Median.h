#pragma once
// The median of the figures that were measured; a figure below zero is one
// that could not be (a peer that did not run, a process already gone), and
// -1 says none was.
#include <algorithm>
#include <vector>

inline double MedianOfMeasured(std::vector<double> v)
{
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
