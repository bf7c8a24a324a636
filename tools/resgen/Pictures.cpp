/*
 * Paints the program's pictures with vector calls into QImages, sized in drawing units.
 * AllPictures ties a kind, a number, a size and a note to a function that paints the picture when
 * called, so nothing is drawn while the table is built. The painters follow one pattern: make the
 * image, open a painter, call Prepare, lay down the background, then add detail from the back to
 * the front. Shapes and lettering come from Paint.h, whose draw scale and g_iconStyle are shared
 * state that affects later drawing. The icon painters and the two GIF functions stand outside the
 * table: DrawGifFrame gives grey frames, GifPalette a colour for each of 256 levels.
 */
#include "Pictures.h"
#include "Paint.h"

#include <QConicalGradient>
#include <QFont>
#include <QLinearGradient>
#include <QRadialGradient>
#include <QtMath>

using namespace pal;

namespace {

using IconFn = void (*)(QPainter&, QPointF, qreal);

// An image button of the main window: icon in the part left of the caption
// (the caption starts at offset x width), a faint divider, rounded body.
QImage RowButton(int w, int h, qreal offset, Tone tone, IconFn fn)
{
    // Works for any size, as the measures follow from w, h and offset. At 192 x 64 with offset 0.4
    // the radius is 14, the icon side min(32, 50.7) = 32 and its centre (39, 32). The width limit
    // matters just for narrow icon parts, where it keeps the icon clear of the divider. A null fn
    // gives the bare body.
    QImage img = NewImage(w, h);
    QPainter p(&img);
    Prepare(p);
    const qreal radius = qRound(h * 0.22);
    DrawButtonBody(p, QRectF(0, 0, w, h), radius, tone);
    if (fn) {
        const qreal s = qMin(h * 0.5, w * offset * 0.66);
        const QPointF c(qRound(w * offset / 2.0 + 1), qRound(h / 2.0 - 0.5));
        fn(p, c, s);
        if (offset > 0) {
            // The half unit puts the 1-wide line over one pixel column instead of smearing it
            // across two: 192 * 0.4 = 76.8 rounds to 77, so x is 76.5 and the line covers 76 to
            // 77.
            const qreal x = qRound(w * offset) - 0.5;
            // Runs over the same span as the line itself, from 20 to 80 percent of the height, so
            // the divider is brightest in the middle and has no visible ends.
            QLinearGradient g(QPointF(x, h * 0.2), QPointF(x, h * 0.8));
            g.setColorAt(0, QColor(255, 255, 255, 0));
            g.setColorAt(0.5, QColor(255, 255, 255, 46));
            g.setColorAt(1, QColor(255, 255, 255, 0));
            p.setPen(QPen(QBrush(g), 1.0));
            p.drawLine(QPointF(x, h * 0.2), QPointF(x, h * 0.8));
        }
    }
    return img;
}

// Same body as RowButton without icon or divider. The caller passes the radius, since these
// buttons don't follow the 0.22 x height rule.
QImage PlainButton(int w, int h, qreal radius, Tone tone)
{
    QImage img = NewImage(w, h);
    QPainter p(&img);
    Prepare(p);
    DrawButtonBody(p, QRectF(0, 0, w, h), radius, tone);
    return img;
}

// Small round buttons of the clip player.
QImage Disc(int size, Tone tone, int glyph)
{
    QImage img = NewImage(size, size);
    QPainter p(&img);
    Prepare(p);
    // The half-unit inset keeps the 1-wide outline inside the image: at size 24 the circle runs
    // from 0.5 to 23.5 and its stroke from 0 to 24.
    const QRectF r(0.5, 0.5, size - 1, size - 1);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, tone == Tone::Accent ? kAccentHi : QColor(0x45, 0x30, 0x78));
    g.setColorAt(1, tone == Tone::Accent ? kAccentLo : QColor(0x24, 0x15, 0x40));
    p.setBrush(g);
    p.setPen(QPen(tone == Tone::Accent ? QColor(0xD8, 0x6C, 0x96) : QColor(0x6A, 0x56, 0xA4), 1));
    p.drawEllipse(r);
    p.setPen(Qt::NoPen);
    p.setBrush(kWhite);
    // Glyph measures are written for a 24-unit disc and scaled by u. At size 24 the play triangle
    // has its corners at (8.5, 6.5), (18, 12) and (8.5, 17.5), which puts its centre of mass close
    // to the middle of the disc though its box lies to the right.
    const qreal c = size / 2.0, u = size / 24.0;
    if (glyph == 0) { // play
        QPainterPath t;
        t.moveTo(c - 3.5 * u, c - 5.5 * u);
        t.lineTo(c + 6 * u, c);
        t.lineTo(c - 3.5 * u, c + 5.5 * u);
        t.closeSubpath();
        p.drawPath(t);
    } else if (glyph == 1) { // pause
        p.drawRoundedRect(QRectF(c - 5 * u, c - 5.5 * u, 3.5 * u, 11 * u), u, u);
        p.drawRoundedRect(QRectF(c + 1.5 * u, c - 5.5 * u, 3.5 * u, 11 * u), u, u);
    } else { // stop
        // Also reached by any glyph value other than 0 and 1.
        p.drawRoundedRect(QRectF(c - 4.5 * u, c - 4.5 * u, 9 * u, 9 * u), 1.2 * u, 1.2 * u);
    }
    return img;
}

// Bitmap button of the light user windows; pressed is darker and sunk.
QImage SmallButton(bool pressed)
{
    const int w = 96, h = 28;
    QImage img = NewImage(w, h);
    QPainter p(&img);
    Prepare(p);
    // One unit shorter than an even inset, to leave room for the shadow: the body ends at 27, and
    // the shadow, moved down by 1, ends at 28, the bottom of the image.
    const QRectF r(0.5, 0.5, w - 1, h - 1.5);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    if (pressed) {
        g.setColorAt(0, QColor(0x5A, 0x18, 0x33));
        g.setColorAt(1, QColor(0x84, 0x2A, 0x4C));
    } else {
        g.setColorAt(0, kAccentHi);
        g.setColorAt(0.55, kAccent);
        g.setColorAt(1, QColor(0x7E, 0x26, 0x47));
    }
    p.setPen(Qt::NoPen);
    // Painted before the body, which covers it except for a thin strip along the lower edge.
    // Pressed halves its strength, so the button seems to lie closer to the page.
    p.setBrush(QColor(0x22, 0x12, 0x3B, pressed ? 30 : 60));
    p.drawRoundedRect(r.translated(0, 1), 7, 7);
    p.setBrush(g);
    p.setPen(QPen(pressed ? QColor(0x4A, 0x12, 0x2A) : QColor(0x7A, 0x22, 0x44), 1));
    p.drawRoundedRect(r, 7, 7);
    QPainterPath clip;
    // One unit inside the body, with the corner radius reduced by the same amount, so the shading
    // below follows the corners and leaves most of the border untouched.
    clip.addRoundedRect(r.adjusted(1, 1, -1, -1), 6, 6);
    p.setClipPath(clip);
    if (pressed) {
        // An inner shadow from the top edge. Beyond its last stop a gradient keeps that stop's
        // colour, here fully transparent, so filling the whole of r darkens just the first 6
        // units.
        QLinearGradient s(r.topLeft(), QPointF(r.left(), r.top() + 6));
        s.setColorAt(0, QColor(0, 0, 0, 70));
        s.setColorAt(1, QColor(0, 0, 0, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(s);
        p.drawRect(r);
    } else {
        // The raised state gets a light sheen instead, fading out 14 units below the top edge.
        QLinearGradient s(r.topLeft(), QPointF(r.left(), r.top() + h * 0.5));
        s.setColorAt(0, QColor(255, 255, 255, 55));
        s.setColorAt(1, QColor(255, 255, 255, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(s);
        p.drawRect(r);
    }
    return img;
}

// Start page: indigo, product name, a microscope field with capillaries on
// the left; the right third stays quiet for the buttons and language box.
QImage StartPage()
{
    const int W = 720, H = 540;
    QImage img = NewImage(W, H, false);
    QPainter p(&img);
    Prepare(p);
    QLinearGradient bg(0, 0, W * 0.6, H);
    bg.setColorAt(0, QColor(0x2A, 0x16, 0x4A));
    bg.setColorAt(0.6, QColor(0x1E, 0x10, 0x36));
    bg.setColorAt(1, QColor(0x15, 0x0A, 0x27));
    p.fillRect(Area(img), bg);

    // soft light behind the field of view
    const QPointF fc(248, 322);
    // With the centre at (248, 322) the field spans 90 to 406 across and 164 to 480 down. The
    // outer ring at R + 14 reaches x = 420 and y = 150, which bounds the room left for the
    // lettering above and the controls at the right.
    const qreal R = 158;
    // The last stop is transparent at R * 1.9, about 300 units out, so the page-wide rectangle
    // below shows no edge.
    QRadialGradient glow(fc, R * 1.9);
    glow.setColorAt(0, QColor(0x9A, 0x32, 0x57, 70));
    glow.setColorAt(0.45, QColor(0x5B, 0x3A, 0x9A, 34));
    glow.setColorAt(1, QColor(0x5B, 0x3A, 0x9A, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawRect(Area(img));

    // field of view
    QRadialGradient field(fc - QPointF(30, 40), R * 1.25);
    // The gradient's centre lies up and to the left of the field's, so the light seems to fall in
    // from that side.
    field.setColorAt(0, QColor(0x3B, 0x14, 0x2E));
    field.setColorAt(0.7, QColor(0x22, 0x0B, 0x22));
    field.setColorAt(1, QColor(0x10, 0x05, 0x14));
    p.setBrush(field);
    p.drawEllipse(fc, R, R);

    QPainterPath clip;
    // The rim drawn later is 2 wide and covers radius R - 1 to R + 1, so it hides the hard edge of
    // this clip.
    clip.addEllipse(fc, R - 1, R - 1);
    {
        // vessels on a layer of their own, fading out towards their roots
        QImage layer = NewImage(W, H);
        QPainter q(&layer);
        Prepare(q);
        q.setClipPath(clip);
        DrawCapillaries(q, fc.x() - R, fc.x() + R, fc.y() - R * 0.66, fc.y() + R * 0.42, 4.6, 13u,
                        QColor(0xD4, 0x5A, 0x84, 225));
        // Keeps what is already on the layer, multiplied by the alpha of what is painted next; the
        // colour of the fade plays no part. On the page itself this would wipe out the background
        // as well, hence the separate layer.
        q.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        QLinearGradient fade(0, fc.y() - R, 0, fc.y() + R);
        fade.setColorAt(0, QColor(0, 0, 0, 255));
        fade.setColorAt(0.48, QColor(0, 0, 0, 255));
        // The loops are gone exactly at their lower end: 0.71 of the way from fc.y - R to fc.y + R
        // is fc.y + 0.42 * R, the yBottom given to DrawCapillaries, about 388.4. Change the two
        // together.
        fade.setColorAt(0.71, QColor(0, 0, 0, 0));
        q.fillRect(Area(layer), fade);
        // Needed before the wavy vessels: with the fade's mode still set, their strokes would cut
        // into the layer instead of adding to it. Being drawn after the fade, they keep their full
        // strength at the depth where the loops have vanished.
        q.setCompositionMode(QPainter::CompositionMode_SourceOver);
        // the deeper plexus: a few faint wavy vessels across the field
        Rng rng(5u);
        for (int i = 0; i < 4; ++i) {
            const qreal y = fc.y() + R * (0.38 + 0.14 * i);
            QPainterPath v;
            v.moveTo(fc.x() - R, y);
            // Four curves of R / 2 = 79 units take the vessel from the left edge of the field to
            // the right one. Control points stray up to 11 units from y and end points up to 5, so
            // the vessel stays near its own depth.
            for (int k = 1; k <= 4; ++k)
                v.quadTo(fc.x() - R + (k - 0.5) * R / 2, y + (rng.next() - 0.5) * 22, fc.x() - R + k * R / 2,
                         y + (rng.next() - 0.5) * 10);
            q.setPen(QPen(QColor(0xA8, 0x3C, 0x64, 70), 5 + 2 * rng.next(), Qt::SolidLine, Qt::RoundCap));
            q.setBrush(Qt::NoBrush);
            q.drawPath(v);
        }
        // Painting on the layer has to be finished before the layer serves as the source of
        // drawImage.
        q.end();
        p.drawImage(0, 0, layer);
    }
    // The restore after the vignette also removes the clip. Without it the outer ring and the
    // marks, which lie outside the field, would not appear.
    p.save();
    p.setClipPath(clip);
    // vignette towards the rim, as through an objective
    QRadialGradient vig(fc, R);
    vig.setColorAt(0.0, QColor(0, 0, 0, 0));
    vig.setColorAt(0.70, QColor(0, 0, 0, 25));
    vig.setColorAt(1.0, QColor(8, 3, 16, 210));
    p.setPen(Qt::NoPen);
    p.setBrush(vig);
    p.drawEllipse(fc, R, R);
    p.restore();

    // rim and reticle marks
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0xB8, 0xA8, 0xE2, 150), 2.0));
    p.drawEllipse(fc, R, R);
    p.setPen(QPen(QColor(0xB8, 0xA8, 0xE2, 40), 1.0));
    p.drawEllipse(fc, R + 14, R + 14);
    // Sixty marks, 6 degrees apart, of which the twelve at multiples of 30 are longer and
    // stronger. They start at R + 6 and end at R + 9 or R + 13, just short of the ring at R + 14.
    for (int a = 0; a < 360; a += 6) {
        const bool major = a % 30 == 0;
        const qreal r0 = R + 6, r1 = R + (major ? 13 : 9);
        const qreal t = qDegreesToRadians(qreal(a));
        p.setPen(QPen(QColor(0xB8, 0xA8, 0xE2, major ? 110 : 55), major ? 1.6 : 1.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(fc + QPointF(r0 * qCos(t), r0 * qSin(t)), fc + QPointF(r1 * qCos(t), r1 * qSin(t)));
    }

    // product name and a quiet tag line
    const QPainterPath word = WordmarkPath(QRectF(44, 52, 260, 52), 0.2);
    p.setPen(Qt::NoPen);
    p.setBrush(kWhite);
    p.drawPath(word);
    // The lettering is fitted by height and may be narrower or lower than its box, so the bar and
    // the tag line hang from its real outline and follow it if the box or weight changes.
    const QRectF wb = word.boundingRect();
    QLinearGradient acc(wb.left(), 0, wb.left() + 120, 0);
    acc.setColorAt(0, kAccentHi);
    // The same colour with zero alpha, so the bar fades out without shifting towards another hue.
    acc.setColorAt(1, QColor(0xC4, 0x4D, 0x7C, 0));
    p.setBrush(acc);
    p.drawRoundedRect(QRectF(wb.left() + 1, wb.bottom() + 14, 120, 3), 1.5, 1.5);
    QFont f("DejaVu Sans");
    // A size in pixels, unlike one in points, doesn't depend on the DPI of the machine that draws
    // the picture.
    f.setPixelSize(15);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    p.setFont(f);
    p.setPen(QColor(0xC9, 0xBC, 0xEA));
    // The point is the left end of the baseline, not the top of the text.
    p.drawText(QPointF(wb.left() + 1, wb.bottom() + 42), "MICROCIRCULATION WORKSTATION");

    // a hairline along the bottom, fading out before the button column
    QLinearGradient foot(0, 0, W, 0);
    foot.setColorAt(0, QColor(0x9A, 0x32, 0x57, 180));
    foot.setColorAt(0.6, QColor(0x9A, 0x32, 0x57, 40));
    foot.setColorAt(1, QColor(0x9A, 0x32, 0x57, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(foot);
    p.drawRect(QRectF(0, H - 3, W, 3));
    return img;
}

QImage MainBackground()
{
    const int W = 960, H = 720;
    QImage img = NewImage(W, H, false);
    QPainter p(&img);
    Prepare(p);
    QLinearGradient bg(0, 0, 0, H);
    bg.setColorAt(0, QColor(0x1F, 0x10, 0x37));
    bg.setColorAt(0.5, QColor(0x1A, 0x0D, 0x2F));
    bg.setColorAt(1, QColor(0x12, 0x08, 0x22));
    p.fillRect(Area(img), bg);
    // light from behind the video area
    QRadialGradient g(QPointF(W / 2.0, H * 0.40), W * 0.55);
    g.setColorAt(0, QColor(0x5B, 0x3A, 0x9A, 48));
    g.setColorAt(1, QColor(0x5B, 0x3A, 0x9A, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRect(Area(img));
    // a warm glow under the button rows
    QRadialGradient b(QPointF(W / 2.0, H * 0.92), W * 0.5);
    b.setColorAt(0, QColor(0x9A, 0x32, 0x57, 34));
    b.setColorAt(1, QColor(0x9A, 0x32, 0x57, 0));
    p.setBrush(b);
    p.drawRect(Area(img));
    return img;
}

QImage TitleBand()
{
    const int W = 960, H = 38;
    QImage img = NewImage(W, H, false);
    QPainter p(&img);
    Prepare(p);
    // Black: the title text and the logo lie on it in black-backed statics.
    p.fillRect(Area(img), Qt::black);
    // Equal colours at both ends keep the line symmetrical. It takes the lowest 2 of the 38 units
    // and leaves 36 for the black area.
    QLinearGradient line(0, 0, W, 0);
    line.setColorAt(0, kAccent);
    line.setColorAt(0.5, kAccentHi);
    line.setColorAt(1, kAccent);
    p.fillRect(QRectF(0, H - 2, W, 2), line);
    return img;
}

QImage WindowButton(bool close)
{
    const int S = 38;
    QImage img = NewImage(S, S, false);
    QPainter p(&img);
    Prepare(p);
    QLinearGradient bg(0, 0, 0, S);
    bg.setColorAt(0, QColor(0x2E, 0x1A, 0x52));
    bg.setColorAt(1, QColor(0x1C, 0x0F, 0x33));
    p.fillRect(Area(img), bg);
    // Centred on the image: 6.5 + 12.5 = 19, half of 38. The close cross uses the same centre,
    // while the minimise icon is placed 2 units higher.
    const QRectF r(6.5, 6.5, 25, 25);
    p.setPen(QPen(close ? QColor(0xD8, 0x6C, 0x96) : QColor(0x5E, 0x4A, 0x98), 1));
    p.setBrush(close ? kAccent : QColor(0x34, 0x22, 0x5E));
    p.drawRoundedRect(r, 6, 6);
    if (close)
        icon::Close(p, QPointF(19, 19), 16);
    else
        icon::Minimise(p, QPointF(19, 17), 16);
    return img;
}

QImage VideoFrame()
{
    const int W = 670, H = 507;
    QImage img = NewImage(W, H, false);
    QPainter p(&img);
    Prepare(p);
    // The picture is stretched to reach 8 px past the video on the left,
    // top and right and 6 px below; inside stays black like an idle screen.
    p.fillRect(Area(img), QColor(0x1A, 0x0D, 0x2F));
    // The corners outside the rounded frame keep the fill colour, which is the middle stop of
    // MainBackground's gradient, so they blend into the window.
    const QRectF outer(0.5, 0.5, W - 1, H - 1);
    QLinearGradient ring(0, 0, W, H);
    ring.setColorAt(0, QColor(0x6A, 0x4C, 0xB0));
    ring.setColorAt(0.5, QColor(0x46, 0x33, 0x76));
    ring.setColorAt(1, kAccent);
    p.setBrush(ring);
    p.setPen(QPen(QColor(0x8E, 0x7C, 0xCC), 1));
    p.drawRoundedRect(outer, 7, 5);
    p.setPen(QPen(QColor(0x0E, 0x07, 0x1A), 1));
    p.setBrush(Qt::black);
    // With its outline this covers 4 to 666 across and 5 to 504 down. The visible ring is
    // therefore 4 units wide at the sides, 5 at the top and 3 at the bottom, before any
    // stretching.
    p.drawRect(QRectF(4.5, 5.5, W - 9, H - 9));
    return img;
}

QImage NoCamera()
{
    const int W = 518, H = 172;
    QImage img = NewImage(W, H, false);
    QPainter p(&img);
    Prepare(p);
    p.fillRect(Area(img), Qt::black);
    const QPointF c(W / 2.0, 80);
    QRadialGradient g(c, 120);
    g.setColorAt(0, QColor(0x46, 0x33, 0x76, 80));
    g.setColorAt(1, QColor(0x46, 0x33, 0x76, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(c, 120, 120);
    // signal lines fading away on both sides
    for (int side : {-1, 1}) {
        // side mirrors the geometry about the centre: with c.x = 259 the lines run out to x = 19
        // and x = 499. The gradient starts near the camera, so both lines fade outwards.
        QLinearGradient lg(c.x() + side * 70, 0, c.x() + side * 240, 0);
        lg.setColorAt(0, QColor(0xB8, 0xA8, 0xE2, 120));
        lg.setColorAt(1, QColor(0xB8, 0xA8, 0xE2, 0));
        QPen pen(QBrush(lg), 2, Qt::DashLine, Qt::RoundCap);
        // Dash lengths count in pen widths, so at width 2 these are dashes of 6 and gaps of 8. The
        // round caps add 1 at each end, which makes them look like 8 and 6.
        pen.setDashPattern({3, 4});
        p.setPen(pen);
        p.drawLine(QPointF(c.x() + side * 74, c.y()), QPointF(c.x() + side * 240, c.y()));
    }
    p.save();
    // This style is global and holds for icons drawn afterwards too, so it is set just for the
    // camera and put back to the defaults right after. Painter save and restore don't cover it.
    g_iconStyle = {0.55, QColor(0xDD, 0xD4, 0xF2)};
    icon::Camera(p, c, 92);
    g_iconStyle = {};
    p.restore();
    QPen slash(kAccentHi, 5, Qt::SolidLine, Qt::RoundCap);
    // The wide black stroke goes first and cuts a gap into the camera: 12 against 5 leaves 3.5
    // units of black on both sides of the coloured slash.
    p.setPen(QPen(Qt::black, 12, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c + QPointF(-44, -44), c + QPointF(44, 44));
    p.setPen(slash);
    p.drawLine(c + QPointF(-44, -44), c + QPointF(44, 44));
    return img;
}

QImage Logo()
{
    QImage img = NewImage(145, 38);
    QPainter p(&img);
    Prepare(p);
    // Mark and lettering share the middle line of the 38-unit height: 4 + 15 and 9 + 10 are both
    // 19.
    DrawMark(p, QRectF(5, 4, 30, 30), true);
    p.setPen(Qt::NoPen);
    p.setBrush(kWhite);
    p.drawPath(WordmarkPath(QRectF(43, 9, 96, 20), 0.22));
    return img;
}

} // namespace

// Lays the icon out on a fixed 256-unit square whatever the target size, so the caller sets the
// painter's scale beforehand, as AppIconAt does.
void PaintAppIcon(QPainter& p)
{
    const int S = 256;
    Prepare(p);
    const QRectF r(8, 8, S - 16, S - 16);
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, QColor(0x3C, 0x24, 0x6A));
    g.setColorAt(1, QColor(0x18, 0x0B, 0x2C));
    p.setPen(QPen(QColor(0x5E, 0x4A, 0x98), 3));
    p.setBrush(g);
    p.drawRoundedRect(r, 52, 52);
    QRadialGradient glow(QPointF(S / 2.0, S * 0.62), S * 0.45);
    glow.setColorAt(0, QColor(0x9A, 0x32, 0x57, 110));
    glow.setColorAt(1, QColor(0x9A, 0x32, 0x57, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    // The glow repeats the plate's rounded shape, so it can't spill into the transparent corners.
    p.drawRoundedRect(r, 52, 52);
    DrawMark(p, QRectF(30, 30, S - 60, S - 60), false);
}

QImage AppIconAt(int size)
{
    QImage img = NewImage(size, size);
    QPainter p(&img);
    // drawn at the size, not scaled down, so small icons stay crisp
    p.scale(size / 256.0, size / 256.0);
    // The scale has to be in place by now. At size 32 it is 0.125, which turns the 240-unit plate
    // into 30 units and its 3-unit border into 0.375.
    PaintAppIcon(p);
    return img;
}

namespace {

// Fixes the size, because the table in AllPictures holds functions without arguments.
QImage AppIcon() { return AppIconAt(256); }

QImage CopyrightTitle()
{
    const int W = 170, H = 47;
    QImage img = NewImage(W, H, false);
    QPainter p(&img);
    Prepare(p);
    QLinearGradient bg(0, 0, 0, H);
    bg.setColorAt(0, QColor(0x2E, 0x1A, 0x52));
    bg.setColorAt(1, QColor(0x1B, 0x0E, 0x31));
    p.fillRect(Area(img), bg);
    p.setPen(Qt::NoPen);
    p.setBrush(kWhite);
    const QPainterPath wm = WordmarkPath(QRectF(0, 9, W, 24), 0.2);
    // WordmarkPath aligns to the left, so the outline is measured and moved to the middle. An
    // outline 120 wide starting at 0 would move by (170 - 120) / 2 = 25.
    p.translate((W - wm.boundingRect().width()) / 2.0 - wm.boundingRect().left(), 0);
    p.drawPath(wm);
    // Undoes the centring shift, or the strip below would start to the right of the edge and leave
    // a gap at the left.
    p.resetTransform();
    p.fillRect(QRectF(0, H - 3, W, 3), kAccent);
    return img;
}

QImage CopyrightPanel()
{
    const int W = 319, H = 101;
    QImage img = NewImage(W, H, false);
    QPainter p(&img);
    Prepare(p);
    QLinearGradient bg(0, 0, W, H);
    bg.setColorAt(0, QColor(0x2A, 0x16, 0x4A));
    bg.setColorAt(1, QColor(0x17, 0x0B, 0x2A));
    p.fillRect(Area(img), bg);
    // The mark ends at x = 82. Lettering, rule and both text lines share the left edge 98, so
    // moving the column means changing the four together.
    DrawMark(p, QRectF(14, 16, 68, 68), true);
    p.setPen(Qt::NoPen);
    p.setBrush(kWhite);
    p.drawPath(WordmarkPath(QRectF(98, 16, 110, 24), 0.2));
    p.fillRect(QRectF(98, 47, 150, 1), QColor(0x9A, 0x32, 0x57, 220));
    QFont f("DejaVu Sans");
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(QColor(0xDD, 0xD4, 0xF2));
    p.drawText(QPointF(98, 64), "Capillary microscope workstation");
    p.setPen(QColor(0xB8, 0xA8, 0xE2));
    p.drawText(QPointF(98, 81), QString::fromUtf8("Version 1.0 \u00B7 \u00A9 The Quorvel developers"));
    return img;
}

// Light backgrounds for the two windows with black labels.
QImage CustomerBackground()
{
    const int W = 960, H = 720;
    QImage img = NewImage(W, H, false);
    QPainter p(&img);
    Prepare(p);
    QLinearGradient bg(0, 0, 0, H);
    bg.setColorAt(0, QColor(0xF7, 0xF5, 0xFB));
    bg.setColorAt(1, QColor(0xEA, 0xE5, 0xF3));
    p.fillRect(Area(img), bg);
    p.fillRect(QRectF(0, 0, W, 5), kInk1);
    p.fillRect(QRectF(0, 5, W, 2), kAccent);
    // a faint capillary watermark in the bottom-right corner
    p.save();
    p.setOpacity(0.10);
    // The row runs 20 units past the right edge and 10 past the bottom, so the image border cuts
    // it and the pattern seems to go on outside the window.
    DrawCapillaries(p, W * 0.70, W + 20, H * 0.80, H + 10, 5.0, 7u, kAccent);
    // Brings back full opacity; the strip below has its own alpha of 60 and would all but vanish
    // at a tenth of that.
    p.restore();
    p.fillRect(QRectF(0, H - 3, W, 3), QColor(0x22, 0x12, 0x3B, 60));
    return img;
}

QImage ReportBackground()
{
    const int W = 634, H = 691;
    QImage img = NewImage(W, H, false);
    QPainter p(&img);
    Prepare(p);
    p.fillRect(Area(img), QColor(0xFB, 0xFA, 0xFD));
    p.fillRect(QRectF(0, 0, W, 4), kInk1);
    p.fillRect(QRectF(0, 4, W, 1.5), kAccent);
    // a hairline under the title
    QLinearGradient l(24, 0, W - 24, 0);
    l.setColorAt(0, QColor(0x9A, 0x32, 0x57, 0));
    l.setColorAt(0.5, QColor(0x9A, 0x32, 0x57, 160));
    l.setColorAt(1, QColor(0x9A, 0x32, 0x57, 0));
    // The filled span equals the gradient's, 24 to W - 24, so the hairline is transparent at both
    // ends and strongest in the middle.
    p.fillRect(QRectF(24, 50, W - 48, 1.2), l);
    p.setPen(QPen(QColor(0x46, 0x33, 0x76, 70), 1));
    p.setBrush(Qt::NoBrush);
    // Leaves 6 units free at the left, right and bottom and 10 at the top, clear of the bands
    // along the upper and lower edges.
    p.drawRect(QRectF(6.5, 10.5, W - 13, H - 17));
    p.fillRect(QRectF(0, H - 3, W, 3), kInk1);
    return img;
}

// Compare window: the two panes sit at fixed fractions of the window
// (11..414 and 426..829 of 842 across, 90..380 of 400 down).
QImage CompareBackground()
{
    const int W = 1344, H = 680;
    QImage img = NewImage(W, H, false);
    QPainter p(&img);
    Prepare(p);
    QLinearGradient bg(0, 0, 0, H);
    bg.setColorAt(0, QColor(0x2A, 0x16, 0x4A));
    bg.setColorAt(1, QColor(0x16, 0x0A, 0x28));
    p.fillRect(Area(img), bg);
    p.setPen(QPen(QColor(0x5E, 0x4A, 0x98), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.5, 0.5, W - 1, H - 1), 10, 10);
    // Fractions of the size instead of fixed units, so the panes keep their place when W or H
    // changes. Here they run from 153 to 646 down, and from about 17.6 to 660.8 and 680.0 to
    // 1323.2 across.
    const qreal top = H * 90.0 / 400, bottom = H * 380.0 / 400;
    const qreal xs[2][2] = { {W * 11.0 / 842, W * 414.0 / 842}, {W * 426.0 / 842, W * 829.0 / 842} };
    for (auto& x : xs) {
        // A border of 5 units on each side. The panes are about 19 apart, so some 9 units of
        // background stay visible between their frames.
        const QRectF pane(x[0] - 5, top - 5, x[1] - x[0] + 10, bottom - top + 10);
        p.setPen(QPen(QColor(0x5E, 0x4A, 0x98), 1.5));
        p.setBrush(QColor(0x08, 0x04, 0x10));
        p.drawRoundedRect(pane, 6, 6);
    }
    // accent under the caption
    QLinearGradient l(W * 0.3, 0, W * 0.7, 0);
    l.setColorAt(0, QColor(0x9A, 0x32, 0x57, 0));
    l.setColorAt(0.5, kAccentHi);
    l.setColorAt(1, QColor(0x9A, 0x32, 0x57, 0));
    // Lies at y = 136 to 138, above the pane frames, which begin at 148.
    p.fillRect(QRectF(W * 0.3, H * 80.0 / 400, W * 0.4, 2), l);
    return img;
}

QImage PenCursor()
{
    // hot spot at (2, 29), the pencil's tip
    QImage img = NewImage(32, 32);
    QPainter p(&img);
    Prepare(p);
    // Moving the origin to the hot spot and then turning about it keeps the tip at (2, 29)
    // whatever the pencil's length. The x axis now points up and to the right, so the far end at x
    // = 33 lands near (25.3, 5.7), inside the 32-unit image.
    p.translate(2, 29);
    p.rotate(-45);
    QPainterPath pen;
    pen.moveTo(0, 0);
    pen.lineTo(7, -3.6);
    pen.lineTo(33, -3.6);
    pen.lineTo(33, 3.6);
    pen.lineTo(7, 3.6);
    pen.closeSubpath();
    p.setPen(QPen(Qt::black, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(kWhite);
    p.drawPath(pen);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFF, 0x20, 0x20));
    QPainterPath tip;
    tip.moveTo(0, 0);
    tip.lineTo(3.4, -1.8);
    tip.lineTo(3.4, 1.8);
    tip.closeSubpath();
    p.drawPath(tip);
    p.setBrush(kAccent);
    // A coloured band near the blunt end, just reaching the inner edge of the black outline, which
    // lies at 3.6 - 1.1 = 2.5 from the axis.
    p.drawRect(QRectF(26, -2.6, 6, 5.2));
    return img;
}

QImage Magnification()
{
    QImage img = NewImage(48, 48);
    QPainter p(&img);
    Prepare(p);
    DrawButtonBody(p, QRectF(0, 0, 48, 48), 12, Tone::Indigo);
    icon::Magnifier(p, QPointF(24, 23.5), 28);
    return img;
}

QImage ResolutionButton()
{
    const int w = 112, h = 26;
    QImage img = NewImage(w, h);
    QPainter p(&img);
    Prepare(p);
    DrawButtonBody(p, QRectF(0, 0, w, h), 8, Tone::Indigo);
    // Sits in the middle of the part right of the divider, which spans 88.5 to 112; the rest stays
    // free for the caption.
    icon::Chevron(p, QPointF(100, 12.5), 12);
    p.setPen(QPen(QColor(255, 255, 255, 40), 1));
    p.drawLine(QPointF(88.5, 6), QPointF(88.5, 19));
    return img;
}

} // namespace

// Built on the first call and kept until the program ends, so the reference stays valid. A draw
// scale set later still counts, since the pictures are painted only when their functions are
// called. The sizes repeat those inside the painters and have to be changed in both places. On and
// off versions of a button, such as ruler and pen, differ in tone alone.
const QVector<Picture>& AllPictures()
{
    static const QVector<Picture> all = {
        // start page and widgets
        {"bitmap", 169, 720, 540, "start page background", StartPage},
        {"png", 171, 158, 63, "start page button (three captions over one picture)",
         [] { return PlainButton(158, 63, 16, Tone::Accent); }},
        {"bitmap", 243, 96, 28, "small button, normal and focused (customer, report)", [] { return SmallButton(false); }},
        {"bitmap", 244, 96, 28, "small button, pressed (customer, report)", [] { return SmallButton(true); }},
        {"icon", 128, 256, 256, "program icon", AppIcon},
        // main window
        {"bitmap", 129, 960, 720, "main window background", MainBackground},
        {"bitmap", 130, 960, 38, "title band", TitleBand},
        {"bitmap", 163, 518, 172, "no camera picture", NoCamera},
        {"bitmap", 228, 38, 38, "close", [] { return WindowButton(true); }},
        {"bitmap", 229, 38, 38, "minimise", [] { return WindowButton(false); }},
        {"bitmap", 231, 670, 507, "frame around the video area", VideoFrame},
        {"bitmap", 232, 145, 38, "logo", Logo},
        {"png", 137, 192, 64, "full screen", [] { return RowButton(192, 64, 0.4, Tone::Indigo, icon::FullScreen); }},
        {"png", 139, 192, 64, "ruler off", [] { return RowButton(192, 64, 0.4, Tone::Indigo, icon::Ruler); }},
        {"png", 148, 192, 64, "ruler on", [] { return RowButton(192, 64, 0.4, Tone::Accent, icon::Ruler); }},
        {"png", 138, 192, 64, "snapshot", [] { return RowButton(192, 64, 0.4, Tone::Indigo, icon::Camera); }},
        {"png", 166, 192, 64, "play (picture paused)", [] { return RowButton(192, 64, 0.4, Tone::Indigo, icon::Play); }},
        {"png", 140, 192, 64, "pause (picture live)", [] { return RowButton(192, 64, 0.4, Tone::Indigo, icon::Pause); }},
        {"png", 271, 192, 64, "start recording", [] { return RowButton(192, 64, 0.4, Tone::Indigo, icon::Video); }},
        {"png", 272, 192, 64, "stop recording (recording)", [] { return RowButton(192, 64, 0.4, Tone::Accent, icon::Stop); }},
        {"png", 245, 192, 64, "report", [] { return RowButton(192, 64, 0.4, Tone::Indigo, icon::Report); }},
        {"png", 173, 192, 64, "picture folder", [] { return RowButton(192, 64, 0.4, Tone::Indigo, icon::Folder); }},
        {"png", 157, 192, 64, "pen off", [] { return RowButton(192, 64, 0.4, Tone::Indigo, icon::Pen); }},
        {"png", 175, 192, 64, "pen on", [] { return RowButton(192, 64, 0.4, Tone::Accent, icon::Pen); }},
        {"png", 158, 192, 64, "erase annotations", [] { return RowButton(192, 64, 0.4, Tone::Indigo, icon::Eraser); }},
        {"png", 144, 192, 64, "back", [] { return RowButton(192, 64, 0.3, Tone::Indigo, icon::Back); }},
        {"png", 142, 249, 48, "compare picture / compare clip (caption only)",
         [] { return PlainButton(249, 48, 12, Tone::Indigo); }},
        {"png", 164, 98, 36, "retry the Wi-Fi camera", [] { return RowButton(98, 36, 0.4, Tone::Accent, icon::Retry); }},
        {"png", 276, 112, 26, "resolution menu (caption at the left)", ResolutionButton},
        {"png", 215, 48, 48, "ruler scale menu", Magnification},
        // compare window and the rest
        {"bitmap", 147, 1344, 680, "compare window background", CompareBackground},
        {"png", 274, 24, 24, "clip play", [] { return Disc(24, Tone::Accent, 0); }},
        {"png", 273, 24, 24, "clip pause", [] { return Disc(24, Tone::Indigo, 1); }},
        {"png", 275, 24, 24, "clip stop", [] { return Disc(24, Tone::Indigo, 2); }},
        {"cursor", 159, 32, 32, "pen cursor, hot spot (2, 29)", PenCursor},
        {"bitmap", 234, 960, 720, "customer window background", CustomerBackground},
        {"bitmap", 239, 634, 691, "report window background", ReportBackground},
        {"bitmap", 221, 170, 47, "about picture: name plate", CopyrightTitle},
        {"bitmap", 222, 319, 101, "about picture: mark and notice", CopyrightPanel},
    };
    return all;
}

QImage DrawGifFrame(int index)
{
    // Made directly rather than through NewImage, so a frame has exactly kGifW x kGifH pixels
    // whatever the draw scale.
    QImage img(kGifW, kGifH, QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    Prepare(p);
    // Each channel keeps the brighter of old and new. The black parts of the glow therefore leave
    // the track alone, and the layers don't add up where they overlap. Plain painting would blot
    // out the track with the glow's dark half.
    p.setCompositionMode(QPainter::CompositionMode_Lighten);
    const QPointF c(kGifW / 2.0, kGifH / 2.0);
    const qreal r = 66;
    // Angles count counter-clockwise from the right, so subtracting turns the head clockwise:
    // index 0 is at the top, index 3 at 0 degrees on the right, and twelve frames make a full
    // turn.
    const qreal head = 90.0 - 30.0 * index; // turns clockwise, 30 degrees a frame
    auto grey = [](int v) { return QColor(v, v, v); };

    // faint track
    p.setPen(QPen(grey(44), 7));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, r, r);
    // wide soft glow behind the comet
    QConicalGradient glow(c, head);
    glow.setColorAt(0, grey(120));
    glow.setColorAt(0.45, grey(0));
    glow.setColorAt(1, grey(0));
    p.setPen(QPen(QBrush(glow), 22));
    p.drawEllipse(c, r, r);
    // the comet: bright head, tail fading into the track
    QConicalGradient tail(c, head);
    // A conical gradient runs counter-clockwise from its angle, which is behind a head that moves
    // clockwise. The tail sinks to 44, the grey of the track, after 0.7 of a turn and merges with
    // it there.
    tail.setColorAt(0, grey(255));
    tail.setColorAt(0.7, grey(44));
    tail.setColorAt(1, grey(44));
    p.setPen(QPen(QBrush(tail), 7));
    p.drawEllipse(c, r, r);
    const qreal a = qDegreesToRadians(head);
    p.setPen(Qt::NoPen);
    p.setBrush(grey(255));
    // The y part is negated because image y grows downwards: at index 0 the dot lies 66 above the
    // centre. It is wider than the 7-unit line and covers the hard step where the gradient's end
    // meets its start.
    p.drawEllipse(c + QPointF(r * qCos(a), -r * qSin(a)), 4.6, 4.6);
    // still centre: a small lens
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(grey(70), 2));
    p.drawEllipse(c, 20, 20);
    p.setPen(Qt::NoPen);
    p.setBrush(grey(110));
    p.drawEllipse(c, 4, 4);
    return img;
}

QVector<QRgb> GifPalette()
{
    struct Stop { int t; QColor c; };
    // Stops must rise strictly from 0 to 255: equal neighbours would divide by zero below, and a
    // last stop under 255 would send the search past the array. Level 44 is also the grey of the
    // track in DrawGifFrame.
    const Stop stops[] = { {0, QColor(0, 0, 0)}, {44, QColor(0x2A, 0x1E, 0x48)},
                           {110, QColor(0x6A, 0x2A, 0x58)}, {170, kAccent},
                           {215, QColor(0xD8, 0x6C, 0x96)}, {255, QColor(0xFF, 0xEE, 0xF4)} };
    QVector<QRgb> pal(256);
    for (int t = 0; t < 256; ++t) {
        int i = 0;
        // Stops at the first segment whose upper end is not below t, so a level equal to a stop
        // gets that stop's exact colour with k = 1. Level 0 stays in the first segment with k = 0.
        while (stops[i + 1].t < t)
            ++i;
        const Stop& a = stops[i];
        const Stop& b = stops[i + 1];
        // Level 77 lies between 44 and 110, so k = 33 / 66 = 0.5 and the colour is (74, 36, 80),
        // halfway between the two stops.
        const double k = double(t - a.t) / (b.t - a.t);
        pal[t] = qRgb(qRound(a.c.red() + k * (b.c.red() - a.c.red())),
                      qRound(a.c.green() + k * (b.c.green() - a.c.green())),
                      qRound(a.c.blue() + k * (b.c.blue() - a.c.blue())));
    }
    return pal;
}
