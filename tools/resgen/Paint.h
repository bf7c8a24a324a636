#pragma once
// Shared drawing vocabulary of the pictures: palette, buttons, line icons,
// the wordmark and the capillary motif. Everything is vector drawing.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>

namespace pal {
inline const QColor kInk0(0x0E, 0x07, 0x1A);   // darkest, shadows
inline const QColor kInk1(0x22, 0x12, 0x3B);   // the house indigo
inline const QColor kInk2(0x30, 0x1E, 0x54);
inline const QColor kInk3(0x46, 0x33, 0x76);   // borders on indigo
inline const QColor kLav(0xB8, 0xA8, 0xE2);    // soft lavender lines
inline const QColor kAccent(0x9A, 0x32, 0x57); // raspberry
inline const QColor kAccentHi(0xC4, 0x4D, 0x7C);
inline const QColor kAccentLo(0x6C, 0x1F, 0x3D);
inline const QColor kWhite(0xFF, 0xFF, 0xFF);
inline const QColor kPaper(0xF6, 0xF4, 0xFA);
}

enum class Tone { Indigo, Accent };

// A picture of w x h in drawing units, at the draw scale's pixels (its
// device pixel ratio), so the same vector drawing gives the 2x pictures.
QImage NewImage(int w, int h, bool transparent = true);
void SetDrawScale(qreal scale);
qreal DrawScale();
// A picture's whole area in drawing units.
QRectF Area(const QImage& img);
void Prepare(QPainter& p);

// Rounded button body filling r, in one of the two tones.
void DrawButtonBody(QPainter& p, const QRectF& r, qreal radius, Tone tone, bool pressed = false);

// Overrides for large pictograms: thinner lines, another colour.
struct IconStyle {
    qreal weight = 1.0;
    QColor tint; // invalid: the colour asked for
};
extern IconStyle g_iconStyle;

// A white line pen scaled for an icon box of side s.
QPen IconPen(qreal s, const QColor& c = pal::kWhite, qreal weight = 1.0);

// Line icons centred at c in a box of side s.
namespace icon {
void FullScreen(QPainter& p, QPointF c, qreal s);
void Ruler(QPainter& p, QPointF c, qreal s);
void Camera(QPainter& p, QPointF c, qreal s);
void Play(QPainter& p, QPointF c, qreal s);
void Pause(QPainter& p, QPointF c, qreal s);
void Back(QPainter& p, QPointF c, qreal s);
void Report(QPainter& p, QPointF c, qreal s);
void Video(QPainter& p, QPointF c, qreal s);
void Stop(QPainter& p, QPointF c, qreal s);
void Pen(QPainter& p, QPointF c, qreal s);
void Eraser(QPainter& p, QPointF c, qreal s);
void Folder(QPainter& p, QPointF c, qreal s);
void Retry(QPainter& p, QPointF c, qreal s);
void Magnifier(QPainter& p, QPointF c, qreal s);
void Chevron(QPainter& p, QPointF c, qreal s);
void Close(QPainter& p, QPointF c, qreal s);
void Minimise(QPainter& p, QPointF c, qreal s);
}

// "Quorvel" as geometric monoline lettering, no font needed. Returns the
// outline fitted into box (height-driven, left-aligned, vertically centred).
QPainterPath WordmarkPath(const QRectF& box, qreal weight = 0.2);

// The round mark: microscope field with one capillary loop.
void DrawMark(QPainter& p, const QRectF& r, bool plate);

// A row of hairpin capillary loops between x0 and x1, limbs from yBottom up
// to yTop; seed makes the small irregularities repeatable.
void DrawCapillaries(QPainter& p, qreal x0, qreal x1, qreal yTop, qreal yBottom, qreal width,
                     unsigned seed, const QColor& c);

// Deterministic pseudo-random numbers in [0, 1).
struct Rng {
    unsigned s;
    explicit Rng(unsigned seed) : s(seed ? seed : 1u) {}
    double next()
    {
        s ^= s << 13; s ^= s >> 17; s ^= s << 5;
        return (s & 0xFFFFFF) / double(0x1000000);
    }
};
