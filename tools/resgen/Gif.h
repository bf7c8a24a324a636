#pragma once
// A small GIF89a writer: one global 256-colour palette, LZW-coded frames,
// a graphic control extension per frame and the looping application block.
#include <QByteArray>
#include <QColor>
#include <QVector>

struct GifFrame {
    QVector<unsigned char> indices; // width * height palette indices
    int delayCs = 5;                // hundredths of a second
};

QByteArray EncodeGif(int width, int height, const QVector<QRgb>& palette,
                     const QVector<GifFrame>& frames);
