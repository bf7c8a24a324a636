#pragma once
// The table of every picture the program loads: type folder, id, size,
// role, and the function that draws it.
#include <QImage>
#include <QString>
#include <QVector>
#include <functional>

struct Picture {
    QString folder; // png, bitmap, icon, cursor
    int id;
    int width, height;
    QString role;
    std::function<QImage()> draw;
};

const QVector<Picture>& AllPictures();

// The searching animation as RGB frames, and the shutter sound parameters.
constexpr int kGifId = 131, kGifW = 400, kGifH = 300, kGifFrames = 12, kGifDelayCs = 5;
constexpr int kWaveId = 162, kWaveRate = 44100;
QImage DrawGifFrame(int index);                 // ARGB, white-on-black intensity
QVector<QRgb> GifPalette();                 // index = intensity
