/*
 * Synthesises a two-click sound as samples and packs samples into a mono 16-bit WAVE file in
 * memory. SynthShutter adds both clicks into one buffer of doubles, scales the sum by its peak and
 * rounds to 16 bits; EncodeWave puts a 44-byte header in front. Nothing but the rate links the
 * two, so a caller must give both the same one.
 */
#include "Wave.h"
#include "Paint.h" // Rng

#include <QtMath>
#include <cmath>

namespace {
void Put32(QByteArray& o, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        o.append(char((v >> (8 * i)) & 0xFF));
}
void Put16(QByteArray& o, quint16 v)
{
    o.append(char(v & 0xFF));
    o.append(char(v >> 8));
}
}

QByteArray EncodeWave(const QVector<qint16>& samples, int rate)
{
    const quint32 dataBytes = quint32(samples.size()) * 2;
    QByteArray o("RIFF");
    // The RIFF size leaves out its own tag and size field: 4 bytes of WAVE, 24 of fmt chunk and 8
    // of data header make 36.
    Put32(o, 36 + dataBytes);
    o.append("WAVEfmt ");
    Put32(o, 16);
    Put16(o, 1); // PCM
    Put16(o, 1); // mono
    Put32(o, quint32(rate));
    Put32(o, quint32(rate) * 2);
    Put16(o, 2);
    Put16(o, 16);
    o.append("data");
    Put32(o, dataBytes);
    for (qint16 s : samples)
        Put16(o, quint16(s));
    return o;
}

QVector<qint16> SynthShutter(int rate)
{
    // Two soft clicks (blade open, blade close): band-limited noise with a
    // fast attack and exponential decay, over a short low thump.
    const double total = 0.22;
    const int n = int(total * rate);
    QVector<double> x(n, 0.0);
    Rng rng(0x5A17u);
    struct Click { double t0, amp, tauNoise, tauBody, freq; };
    const Click clicks[] = { {0.004, 1.0, 0.0045, 0.010, 190.0},
                             {0.078, 0.7, 0.0060, 0.014, 150.0} };
    for (const Click& c : clicks) {
        double lp = 0, hpPrev = 0, hpOut = 0;
        for (int i = 0; i < n; ++i) {
            const double t = i / double(rate) - c.t0;
            if (t < 0)
                continue;
            const double attack = 1.0 - std::exp(-t / 0.0004);
            const double white = rng.next() * 2 - 1;
            lp += 0.45 * (white - lp);          // soften the hiss
            hpOut = 0.92 * (hpOut + lp - hpPrev); // take out the rumble
            hpPrev = lp;
            const double noise = hpOut * std::exp(-t / c.tauNoise);
            const double body = std::sin(2 * M_PI * c.freq * t) * std::exp(-t / c.tauBody) * 0.35;
            x[i] += c.amp * attack * (noise + body);
        }
    }
    // Starts just above zero so that the gain stays finite even if every sample is zero.
    double peak = 1e-9;
    for (double v : x)
        peak = qMax(peak, std::abs(v));
    QVector<qint16> out(n);
    const double gain = 0.5 / peak; // about -6 dBFS
    for (int i = 0; i < n; ++i) {
        double v = x[i] * gain;
        const int tail = n - i;
        // At 44100 the fade covers the last 440 samples, from a factor of 440/441 down to 1/441.
        if (tail < rate / 100) // 10 ms fade to silence
            v *= double(tail) / (rate / 100);
        out[i] = qint16(std::lround(qBound(-1.0, v, 1.0) * 32767));
    }
    return out;
}
