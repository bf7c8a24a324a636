#pragma once
// A clip encoder whose frames arrive one period apart, however fast a test
// hands them over: the declared rate is then exactly the period's.
#include "capture/Encoder.h"

#include <chrono>

class PacedEncoder : public CEncoder {
public:
    explicit PacedEncoder(double fps)
        : m_period(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps)))
    {
    }

protected:
    Clock::time_point Now() const override { return m_start + m_period * m_nFrames++; }

private:
    Clock::time_point m_start = Clock::now();
    Clock::duration m_period;
    mutable long m_nFrames = 0;   // the frame thread only
};
