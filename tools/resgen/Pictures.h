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

// The program icon (icon 128) in 256 x 256 coordinates, for any painter,
// and as a picture of any size (the desktop icon theme's sizes).
class QPainter;
void PaintAppIcon(QPainter& p);
QImage AppIconAt(int size);

// The searching animation as RGB frames, and the shutter sound parameters.
constexpr int kGifId = 131, kGifW = 400, kGifH = 300, kGifFrames = 12, kGifDelayCs = 5;
constexpr int kWaveId = 162, kWaveRate = 44100;
QImage DrawGifFrame(int index);                 // ARGB, white-on-black intensity
QVector<QRgb> GifPalette();                 // index = intensity
