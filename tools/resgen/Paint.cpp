/*
 * Paints the interface artwork with QPainter: button bodies, line icons, the wordmark, the round
 * mark and a row of capillary loops. Two globals steer it: the draw scale sets the pixel density
 * of images from NewImage, and g_iconStyle changes the colour and thickness of pens from IconPen,
 * so both must be set before the drawing they are meant for. The icons take a centre and a size
 * and work in fractions of that size, which lets one set of coordinates serve all sizes. They set
 * the painter's pen and often its brush and leave them changed, whereas the larger drawing
 * functions save and restore the painter.
 */
#include "Paint.h"

#include <QLinearGradient>
#include <QPainterPathStroker>
#include <QRadialGradient>
#include <QtMath>

using namespace pal;

namespace {
qreal g_drawScale = 1;   // resgen is single-threaded
}

void SetDrawScale(qreal scale) { g_drawScale = scale; }
qreal DrawScale() { return g_drawScale; }

// w and h are logical units; the pixel count is multiplied by the draw scale and the same ratio is
// stored in the image, so painters keep using logical coordinates. At scale 1.5 a width of 33
// becomes 49.5, rounded to 50 pixels.
QImage NewImage(int w, int h, bool transparent)
{
    QImage img(qRound(w * g_drawScale), qRound(h * g_drawScale), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(g_drawScale);
    img.fill(transparent ? Qt::transparent : QColor(Qt::black));
    return img;
}

// Logical size, derived from the rounded pixel count, so it can differ a little from what NewImage
// was asked for: 50 pixels at 1.5 give 33.33, not 33.
QRectF Area(const QImage& img) { return QRectF(QPointF(0, 0), img.deviceIndependentSize()); }

void Prepare(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

// Layers are painted from back to front: shadow, body with its edge, then gloss. The pressed look
// comes from a gradient that starts dark at the top, and from leaving out the gloss.
void DrawButtonBody(QPainter& p, const QRectF& r, qreal radius, Tone tone, bool pressed)
{
    p.save();
    const QColor top = tone == Tone::Accent ? kAccentHi : QColor(0x3E, 0x2A, 0x6B);
    const QColor mid = tone == Tone::Accent ? kAccent : QColor(0x2E, 0x1D, 0x52);
    const QColor bot = tone == Tone::Accent ? kAccentLo : QColor(0x21, 0x13, 0x3C);
    const QColor edge = tone == Tone::Accent ? QColor(0xD8, 0x6C, 0x96) : QColor(0x5E, 0x4A, 0x98);

    // soft drop shadow inside the bounds, so nothing is clipped
    QRectF body = r.adjusted(0.5, 0.5, -0.5, -1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 70));
    // The body stops 1.5 short of the lower edge and the shadow is shifted down by the same 1.5.
    // For r from 0 to 30 the body spans 0.5 to 28.5 and the shadow 2 to 30, just inside.
    p.drawRoundedRect(body.translated(0, 1.5), radius, radius);

    QLinearGradient g(body.topLeft(), body.bottomLeft());
    if (pressed) {
        g.setColorAt(0, bot);
        g.setColorAt(1, mid);
    } else {
        g.setColorAt(0, top);
        g.setColorAt(0.55, mid);
        g.setColorAt(1, bot);
    }
    p.setBrush(g);
    p.setPen(QPen(edge, 1.0));
    // The half unit inset keeps the 1.0 wide edge stroke inside the body; the radius shrinks by
    // the same amount so that the corners stay concentric.
    p.drawRoundedRect(body.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);

    // top gloss: a thin light line under the upper edge
    if (!pressed) {
        QPainterPath clip;
        clip.addRoundedRect(body.adjusted(1.5, 1.5, -1.5, -1.5), radius - 1.5, radius - 1.5);
        // Keeps the gloss off the edge stroke and inside the rounded corners, as a plain rectangle
        // is painted next. The clip lasts until the restore below.
        p.setClipPath(clip);
        QLinearGradient gl(body.topLeft(), QPointF(body.left(), body.top() + body.height() * 0.5));
        gl.setColorAt(0, QColor(255, 255, 255, tone == Tone::Accent ? 60 : 38));
        gl.setColorAt(1, QColor(255, 255, 255, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(gl);
        p.drawRect(body);
    }
    p.restore();
}

IconStyle g_iconStyle;

// A valid tint in g_iconStyle overrides even a colour passed in. With a style weight of 1, size 32
// gives a width of 2.88, while size 12 would give 1.08 and is raised to 1.4, so small icons do not
// fade away.
QPen IconPen(qreal s, const QColor& c, qreal weight)
{
    QPen pen(g_iconStyle.tint.isValid() ? g_iconStyle.tint : c, qMax(1.4, s * 0.09 * weight * g_iconStyle.weight));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

namespace icon {

namespace {
// Maps fractions of the icon size to painter coordinates, with y growing downwards. For a centre
// of 20,20 and a size of 40, at(-0.46, -0.24) is 1.6,10.4. In rect, x and y give the top left
// corner, not the centre.
struct Box {
    QPointF c;
    qreal s;
    QPointF at(qreal x, qreal y) const { return c + QPointF(x * s, y * s); } // -0.5 .. 0.5
    QRectF rect(qreal x, qreal y, qreal w, qreal h) const { return QRectF(at(x, y), QSizeF(w * s, h * s)); }
};
}

void FullScreen(QPainter& p, QPointF c, qreal s)
{
    Box b{c, s};
    p.setPen(IconPen(s));
    p.setBrush(Qt::NoBrush);
    const qreal e = 0.40, l = 0.16;
    // The sign pairs mirror one elbow into four corners. For 1 and -1 it runs from 0.40,-0.24
    // through 0.40,-0.40 to 0.24,-0.40, the upper right one.
    for (int sx : {-1, 1})
        for (int sy : {-1, 1}) {
            QPainterPath path;
            path.moveTo(b.at(sx * e, sy * (e - l)));
            path.lineTo(b.at(sx * e, sy * e));
            path.lineTo(b.at(sx * (e - l), sy * e));
            p.drawPath(path);
        }
    // small arrows pointing outwards
    p.setPen(IconPen(s, kWhite, 0.8));
    for (int sx : {-1, 1})
        for (int sy : {-1, 1})
            p.drawLine(b.at(sx * 0.12, sy * 0.12), b.at(sx * 0.22, sy * 0.22));
}

void Ruler(QPainter& p, QPointF c, qreal s)
{
    p.save();
    p.translate(c);
    // Negative angles turn anticlockwise, so the ruler rises to the right. Everything up to the
    // restore is laid out as if it were level.
    p.rotate(-35);
    const qreal w = s * 0.98, h = s * 0.34;
    p.setPen(IconPen(s));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(-w / 2, -h / 2, w, h), s * 0.05, s * 0.05);
    p.setPen(IconPen(s, kWhite, 0.75));
    // Seven ticks split the width into eighths; the even ones, at 2, 4 and 6, are the long ones.
    for (int i = 1; i <= 7; ++i) {
        const qreal x = -w / 2 + w * i / 8.0;
        const qreal len = (i % 2 == 0) ? h * 0.5 : h * 0.28;
        p.drawLine(QPointF(x, -h / 2), QPointF(x, -h / 2 + len));
    }
    p.restore();
}

void Camera(QPainter& p, QPointF c, qreal s)
{
    Box b{c, s};
    p.setPen(IconPen(s));
    p.setBrush(Qt::NoBrush);
    QPainterPath body;
    const QRectF r = b.rect(-0.46, -0.24, 0.92, 0.62);
    body.addRoundedRect(r, s * 0.09, s * 0.09);
    p.drawPath(body);
    // viewfinder hump
    QPainterPath hump;
    // The hump's feet lie at -0.24, the upper edge of the body, so the two outlines meet.
    hump.moveTo(b.at(-0.18, -0.24));
    hump.lineTo(b.at(-0.11, -0.36));
    hump.lineTo(b.at(0.11, -0.36));
    hump.lineTo(b.at(0.18, -0.24));
    p.drawPath(hump);
    p.drawEllipse(b.at(0, 0.07), s * 0.17, s * 0.17);
    p.setPen(Qt::NoPen);
    // This dot is filled, not stroked, so the tint that IconPen would apply has to be chosen here
    // by hand.
    p.setBrush(g_iconStyle.tint.isValid() ? g_iconStyle.tint : kWhite);
    p.drawEllipse(b.at(0.32, -0.12), s * 0.04, s * 0.04);
}

void Play(QPainter& p, QPointF c, qreal s)
{
    Box b{c, s};
    p.setPen(IconPen(s));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, s * 0.46, s * 0.46);
    QPainterPath t;
    // The triangle reaches further right than left so that its centre of gravity, (-0.12 - 0.12 +
    // 0.22) / 3, falls almost on the centre of the ring.
    t.moveTo(b.at(-0.12, -0.20));
    t.lineTo(b.at(0.22, 0.0));
    t.lineTo(b.at(-0.12, 0.20));
    t.closeSubpath();
    p.setBrush(kWhite);
    p.drawPath(t);
}

void Pause(QPainter& p, QPointF c, qreal s)
{
    Box b{c, s};
    p.setPen(IconPen(s));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, s * 0.46, s * 0.46);
    QPen bar = IconPen(s, kWhite, 1.5);
    p.setPen(bar);
    p.drawLine(b.at(-0.1, -0.16), b.at(-0.1, 0.16));
    p.drawLine(b.at(0.1, -0.16), b.at(0.1, 0.16));
}

void Back(QPainter& p, QPointF c, qreal s)
{
    Box b{c, s};
    p.setPen(IconPen(s));
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(b.at(-0.36, -0.16));
    path.lineTo(b.at(0.14, -0.16));
    // The arc's box spans x -0.08 to 0.36 and y -0.16 to 0.28. Starting at 90 degrees puts it at
    // 0.14,-0.16, where the line ended, and the negative sweep takes it clockwise down the right
    // side to the lower line.
    path.arcTo(b.rect(-0.08, -0.16, 0.44, 0.44), 90, -180);
    path.lineTo(b.at(-0.16, 0.28));
    p.drawPath(path);
    QPainterPath head;
    head.moveTo(b.at(-0.20, -0.32));
    head.lineTo(b.at(-0.36, -0.16));
    head.lineTo(b.at(-0.20, 0.0));
    p.drawPath(head);
}

void Report(QPainter& p, QPointF c, qreal s)
{
    Box b{c, s};
    p.setPen(IconPen(s));
    p.setBrush(Qt::NoBrush);
    QPainterPath doc;
    doc.moveTo(b.at(-0.32, -0.44));
    doc.lineTo(b.at(0.12, -0.44));
    doc.lineTo(b.at(0.32, -0.24));
    doc.lineTo(b.at(0.32, 0.44));
    doc.lineTo(b.at(-0.32, 0.44));
    doc.closeSubpath();
    p.drawPath(doc);
    QPainterPath fold;
    fold.moveTo(b.at(0.12, -0.44));
    fold.lineTo(b.at(0.12, -0.24));
    fold.lineTo(b.at(0.32, -0.24));
    p.drawPath(fold);
    p.setPen(IconPen(s, kWhite, 0.8));
    p.drawLine(b.at(-0.17, -0.08), b.at(0.17, -0.08));
    p.drawLine(b.at(-0.17, 0.08), b.at(0.17, 0.08));
    // Shorter than the two above, like the last line of a paragraph.
    p.drawLine(b.at(-0.17, 0.24), b.at(0.06, 0.24));
}

void Video(QPainter& p, QPointF c, qreal s)
{
    Box b{c, s};
    p.setPen(IconPen(s));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(b.rect(-0.46, -0.24, 0.6, 0.48), s * 0.08, s * 0.08);
    QPainterPath lens;
    // Left open on the side towards the body, whose right edge at -0.46 + 0.6 = 0.14 closes the
    // shape.
    lens.moveTo(b.at(0.14, -0.06));
    lens.lineTo(b.at(0.44, -0.22));
    lens.lineTo(b.at(0.44, 0.22));
    lens.lineTo(b.at(0.14, 0.06));
    p.drawPath(lens);
}

void Stop(QPainter& p, QPointF c, qreal s)
{
    Box b{c, s};
    p.setPen(IconPen(s));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, s * 0.46, s * 0.46);
    p.setBrush(kWhite);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(b.rect(-0.16, -0.16, 0.32, 0.32), s * 0.05, s * 0.05);
}

void Pen(QPainter& p, QPointF c, qreal s)
{
    p.save();
    p.translate(c);
    // The pen is laid out upright with its tip at the bottom; turning it clockwise by 45 degrees
    // brings the tip to the lower left.
    p.rotate(45);
    const qreal L = s * 0.92, W = s * 0.24;
    p.setPen(IconPen(s));
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(-W / 2, -L / 2);
    path.lineTo(W / 2, -L / 2);
    path.lineTo(W / 2, L / 2 - W);
    path.lineTo(0, L / 2);
    path.lineTo(-W / 2, L / 2 - W);
    path.closeSubpath();
    p.drawPath(path);
    p.drawLine(QPointF(-W / 2, -L / 2 + W * 0.9), QPointF(W / 2, -L / 2 + W * 0.9));
    p.restore();
}

void Eraser(QPainter& p, QPointF c, qreal s)
{
    Box b{c, s};
    p.save();
    p.translate(b.at(0.02, -0.06));
    p.rotate(-40);
    const qreal L = s * 0.74, W = s * 0.36;
    p.setPen(IconPen(s));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(-L / 2, -W / 2, L, W), s * 0.06, s * 0.06);
    p.drawLine(QPointF(-L / 2 + L * 0.38, -W / 2), QPointF(-L / 2 + L * 0.38, W / 2));
    p.restore();
    // Drawn after the restore so that the line under the eraser stays level.
    p.setPen(IconPen(s, kWhite, 0.8));
    p.drawLine(b.at(-0.12, 0.42), b.at(0.42, 0.42));
}

void Folder(QPainter& p, QPointF c, qreal s)
{
    Box b{c, s};
    p.setPen(IconPen(s));
    p.setBrush(Qt::NoBrush);
    QPainterPath f;
    f.moveTo(b.at(-0.44, -0.30));
    f.lineTo(b.at(-0.14, -0.30));
    f.lineTo(b.at(-0.04, -0.18));
    f.lineTo(b.at(0.44, -0.18));
    f.lineTo(b.at(0.44, 0.34));
    f.lineTo(b.at(-0.44, 0.34));
    f.closeSubpath();
    p.drawPath(f);
    p.setPen(IconPen(s, kWhite, 0.8));
    p.drawLine(b.at(-0.44, -0.04), b.at(0.44, -0.04));
}

void Retry(QPainter& p, QPointF c, qreal s)
{
    p.setPen(IconPen(s));
    p.setBrush(Qt::NoBrush);
    const qreal r = s * 0.34;
    const QRectF rr(c.x() - r, c.y() - r, 2 * r, 2 * r);
    QPainterPath arc;
    arc.arcMoveTo(rr, 80);
    // Qt counts angles anticlockwise from three o'clock, so the arc runs from 80 through 270
    // degrees and ends at 350, leaving a gap of 90.
    arc.arcTo(rr, 80, 270);
    p.drawPath(arc);
    // arrow head at the arc's end, pointing along the turn
    const qreal a = qDegreesToRadians(350.0);
    const QPointF pos(c.x() + r * qCos(a), c.y() - r * qSin(a));
    // tan is the derivative of the arc's position for a growing angle, with y flipped for the
    // screen; nor points outwards from the centre. The head's tip lies 0.9 L ahead along tan and
    // its base 0.3 L behind.
    const QPointF tan(-qSin(a), -qCos(a)), nor(qCos(a), -qSin(a));
    const qreal L = s * 0.17;
    QPainterPath head;
    head.moveTo(pos + tan * L * 0.9);
    head.lineTo(pos - tan * L * 0.3 + nor * L);
    head.lineTo(pos - tan * L * 0.3 - nor * L);
    head.closeSubpath();
    p.setBrush(kWhite);
    p.setPen(QPen(kWhite, s * 0.05, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(head);
}

void Magnifier(QPainter& p, QPointF c, qreal s)
{
    Box b{c, s};
    p.setPen(IconPen(s));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(b.at(-0.08, -0.08), s * 0.28, s * 0.28);
    p.setPen(IconPen(s, kWhite, 1.5));
    p.drawLine(b.at(0.14, 0.14), b.at(0.38, 0.38));
    p.setPen(IconPen(s, kWhite, 0.75));
    // The two strokes cross at -0.08,-0.08, the centre of the glass, and form a plus sign.
    p.drawLine(b.at(-0.20, -0.08), b.at(0.04, -0.08));
    p.drawLine(b.at(-0.08, -0.20), b.at(-0.08, 0.04));
}

void Chevron(QPainter& p, QPointF c, qreal s)
{
    Box b{c, s};
    p.setPen(IconPen(s, kWhite, 1.2));
    p.setBrush(Qt::NoBrush);
    QPainterPath v;
    v.moveTo(b.at(-0.3, -0.14));
    v.lineTo(b.at(0, 0.16));
    v.lineTo(b.at(0.3, -0.14));
    p.drawPath(v);
}

void Close(QPainter& p, QPointF c, qreal s)
{
    Box b{c, s};
    p.setPen(IconPen(s, kWhite, 0.9));
    p.drawLine(b.at(-0.3, -0.3), b.at(0.3, 0.3));
    p.drawLine(b.at(0.3, -0.3), b.at(-0.3, 0.3));
}

void Minimise(QPainter& p, QPointF c, qreal s)
{
    Box b{c, s};
    p.setPen(IconPen(s, kWhite, 0.9));
    p.drawLine(b.at(-0.3, 0.2), b.at(0.3, 0.2));
}

} // namespace icon

// Returns a closed outline to be filled, not a line to be stroked. weight is the stroke width as a
// fraction of the x-height. The result sits at the left edge of box, centred vertically, at the
// largest size that fits.
QPainterPath WordmarkPath(const QRectF& box, qreal weight)
{
    // glyph centre lines in units of the x-height, baseline at y = 0
    QPainterPath c;
    qreal x = 0;
    // Neighbouring strokes each reach weight / 2 into the gap, so adding weight keeps a clear 0.30
    // between upright letters however bold they are.
    const qreal gap = 0.30 + weight;
    // Q
    c.addEllipse(QRectF(x, -1.42, 1.42, 1.42));
    c.moveTo(x + 0.92, -0.42);
    c.lineTo(x + 1.46, 0.12);
    x += 1.46 + gap;
    // u
    c.moveTo(x, -1);
    c.lineTo(x, -0.42);
    // The half turn starts at the foot of the left stem, passes the bottom and ends at the right
    // side, where the next stem crosses it.
    c.arcTo(QRectF(x, -0.84, 0.84, 0.84), 180, 180);
    c.moveTo(x + 0.84, -1);
    c.lineTo(x + 0.84, 0);
    x += 0.84 + gap;
    // o
    c.addEllipse(QRectF(x, -1, 1, 1));
    x += 1 + gap;
    // r
    c.moveTo(x, 0);
    c.lineTo(x, -1);
    c.moveTo(x, -0.48);
    c.arcTo(QRectF(x, -1, 1.04, 1.04), 180, -90);
    c.lineTo(x + 0.64, -1);
    // The r is open at its lower right, so a full gap would look too wide before the v.
    x += 0.64 + gap * 0.7;
    // v
    c.moveTo(x, -1);
    c.lineTo(x + 0.47, 0);
    c.lineTo(x + 0.94, -1);
    x += 0.94 + gap;
    // e
    c.moveTo(x, -0.5);
    c.lineTo(x + 1, -0.5);
    // Starts at the right end of the crossbar, runs anticlockwise over the top and stops at 312
    // degrees, which leaves the mouth of the e open.
    c.arcTo(QRectF(x, -1, 1, 1), 0, 312);
    x += 1 + gap;
    // l
    c.moveTo(x, -1.52);
    c.lineTo(x, 0);

    // fit the centre lines first, then stroke at the final size so that the
    // curves are flattened finely
    const qreal pad = weight / 2;
    // The path is only the centre line; half a stroke on each side is added before fitting,
    // otherwise the outer strokes and caps would spill over box.
    const QRectF cb = c.boundingRect().adjusted(-pad, -pad, pad, pad);
    // The smaller ratio wins: a 14 by 2.5 drawing in a box of 70 by 10 allows 5 across but 4 down,
    // so k is 4.
    const qreal k = qMin(box.height() / cb.height(), box.width() / cb.width());
    QTransform t;
    // Scaling applies to a point first and this shift after it, hence the factor k on the centre
    // line's own offsets.
    t.translate(box.left() - cb.left() * k, box.center().y() - cb.center().y() * k);
    t.scale(k, k);
    QPainterPathStroker st;
    st.setWidth(weight * k);
    st.setCapStyle(Qt::RoundCap);
    st.setJoinStyle(Qt::RoundJoin);
    // simplified() merges overlapping parts, such as the tail of the Q and its bowl, so that they
    // do not cut holes when filled.
    return st.createStroke(t.map(c)).simplified();
}

void DrawMark(QPainter& p, const QRectF& r, bool plate)
{
    p.save();
    const QPointF c = r.center();
    // All sizes below are fractions of this radius. The ring's outer edge lies at 0.80 + 0.065 =
    // 0.865, well within the plate.
    const qreal R = qMin(r.width(), r.height()) / 2;
    if (plate) {
        QRadialGradient g(c - QPointF(R * 0.3, R * 0.4), R * 1.6);
        g.setColorAt(0, QColor(0x3A, 0x24, 0x66));
        g.setColorAt(1, kInk1);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(c, R, R);
    }
    // field of view ring
    QPen ring(kWhite, R * 0.13);
    p.setPen(ring);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, R * 0.80, R * 0.80);
    // one hairpin capillary loop
    QPen loop(kAccentHi, R * 0.17);
    loop.setCapStyle(Qt::RoundCap);
    loop.setJoinStyle(Qt::RoundJoin);
    p.setPen(loop);
    QPainterPath hp;
    const qreal lw = R * 0.20;
    hp.moveTo(c.x() - lw, c.y() + R * 0.42);
    hp.cubicTo(c.x() - lw - R * 0.06, c.y() + R * 0.1, c.x() - lw + R * 0.05, c.y() - R * 0.05, c.x() - lw, c.y() - R * 0.18);
    // The limb ends at the left point of this circle, so the arc carries on from it and sweeps
    // clockwise over the top to the right limb.
    hp.arcTo(QRectF(c.x() - lw, c.y() - R * 0.18 - lw, 2 * lw, 2 * lw), 180, -180);
    hp.cubicTo(c.x() + lw + R * 0.06, c.y() + R * 0.02, c.x() + lw - R * 0.04, c.y() + R * 0.2, c.x() + lw, c.y() + R * 0.42);
    p.drawPath(hp);
    p.restore();
}

// Fills x0 to x1 with loops whose feet stand on yBottom. width must be positive: the step is a
// multiple of it, and at zero x would never reach x1. All variation is drawn from one sequence
// started by seed, so adding, removing or reordering a call to next() changes the loops after it.
void DrawCapillaries(QPainter& p, qreal x0, qreal x1, qreal yTop, qreal yBottom, qreal width,
                     unsigned seed, const QColor& col)
{
    Rng rng(seed);
    const qreal pitch = width * 7.5;
    p.save();
    for (qreal x = x0 + pitch * 0.5 * rng.next(); x < x1; x += pitch * (0.8 + 0.45 * rng.next())) {
        const qreal half = width * (1.25 + 0.6 * rng.next());       // limb separation / 2
        // Height at which the limbs end; the bend rises by another half above it, so a loop can
        // reach higher than yTop.
        const qreal top = yTop + (yBottom - yTop) * 0.22 * rng.next();
        const qreal wig = width * (0.5 + 1.1 * rng.next());
        // Both feet are shifted by the same amount, which tilts the loop without changing the
        // distance between its limbs there.
        const qreal lean = width * (rng.next() - 0.5) * 2.0;
        QPainterPath hp;
        hp.moveTo(x - half - lean, yBottom);
        hp.cubicTo(x - half - lean + wig, yBottom + (top - yBottom) * 0.35,
                   x - half - wig * 0.8, yBottom + (top - yBottom) * 0.7, x - half, top);
        hp.arcTo(QRectF(x - half, top - half, 2 * half, 2 * half), 180, -180);
        hp.cubicTo(x + half + wig, yBottom + (top - yBottom) * 0.7,
                   x + half - lean - wig * 0.6, yBottom + (top - yBottom) * 0.35, x + half - lean, yBottom);
        // Three strokes follow one path from wide to narrow, each over the last: a faint halo, the
        // vessel, then a lighter core. With an alpha of 180 the halo gets 30 and the core 120.
        // Flat caps end the limbs at yBottom instead of letting them run past it.
        QColor glow = col;
        glow.setAlpha(col.alpha() / 6);
        QPen pg(glow, width * 2.8);
        pg.setCapStyle(Qt::FlatCap);
        p.setPen(pg);
        p.setBrush(Qt::NoBrush);
        p.drawPath(hp);
        QPen pv(col, width);
        pv.setCapStyle(Qt::FlatCap);
        p.setPen(pv);
        p.drawPath(hp);
        QColor core = col.lighter(145);
        core.setAlpha(col.alpha() * 2 / 3);
        QPen pc(core, width * 0.3);
        pc.setCapStyle(Qt::FlatCap);
        p.setPen(pc);
        p.drawPath(hp);
    }
    p.restore();
}
