#pragma once
// Helpers of the image-button tests: pictures drawn in memory, a parent that
// paints a known background, pixel probes.
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QWidget>
#include <functional>

namespace buttontest {

// A parent that paints its background itself in paintEvent (as the start
// page paints bitmap 169): a vertical stripe pattern, so that a shift shows.
class PaintedParent : public QWidget {
public:
    explicit PaintedParent(QWidget* parent = nullptr) : QWidget(parent) {}
    std::function<QColor(int x, int y)> colourAt = [](int x, int y) {
        return QColor((x * 7) % 256, (y * 5) % 256, 60);
    };
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        ++paints;
        QImage img(size(), QImage::Format_RGB32);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                img.setPixel(x, y, colourAt(x, y).rgb());
        QPainter p(this);
        p.drawImage(0, 0, img);
    }
};

// An opaque picture with a pattern of its own (dark, so white captions show).
inline QImage PatternPicture(int w, int h, int seed = 0)
{
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgba((x * 3 + seed) % 120, (y * 4 + seed) % 120, (x + y + seed) % 120, 255));
    return img;
}

inline QImage SolidPicture(int w, int h, QRgb c)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(c);
    return img;
}

inline QImage PngRoundTrip(const QImage& img)
{
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    QImage out;
    out.loadFromData(bytes, "PNG");
    return out;
}

inline QImage ToImage(const QPixmap& pm) { return pm.toImage().convertToFormat(QImage::Format_ARGB32); }

inline bool SameImage(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return false;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    for (int j = 0; j < x.height(); ++j)
        for (int i = 0; i < x.width(); ++i)
            if (x.pixel(i, j) != y.pixel(i, j))
                return false;
    return true;
}

// Bounding box of bright (caption) pixels; null when none.
inline QRect BrightBox(const QImage& img, int threshold = 200)
{
    QRect box;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = img.pixel(x, y);
            if (qRed(c) > threshold && qGreen(c) > threshold && qBlue(c) > threshold)
                box = box.united(QRect(x, y, 1, 1));
        }
    return box;
}

}
