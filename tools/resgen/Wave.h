#pragma once
// RIFF/WAVE writer for mono 16-bit PCM, and the shutter sound.
#include <QByteArray>
#include <QVector>

QByteArray EncodeWave(const QVector<qint16>& samples, int rate);
QVector<qint16> SynthShutter(int rate);
