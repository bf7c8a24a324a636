// CImgButton: bitmaps per state, the caption's place and colour,
// the embossed disabled caption.
#include "button_fixture.h"
#include "app/Resources.h"
#include "widgets/ImgButton.h"
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

using namespace buttontest;

namespace {

// All four fills are dark, with no channel above 70, and differ from each other. One sampled pixel
// therefore tells which bitmap was drawn, and a white or yellow caption stands out from it.
const QRgb kNormal = qRgb(40, 20, 70);
const QRgb kSelected = qRgb(70, 20, 40);
const QRgb kFocused = qRgb(20, 70, 40);
const QRgb kDisabled = qRgb(30, 30, 30);

QImage Bmp(QRgb c) { return SolidPicture(96, 28, c); }

// Calls DrawItem directly, so a test can pass any mix of the three flags without bringing the
// widget into that state. The image takes the widget's size, so the bitmaps have to be loaded
// first.
QImage Draw(CImgButton& b, bool selected, bool focused, bool disabled)
{
    QImage img(b.size(), QImage::Format_ARGB32);
    img.fill(qRgb(0, 0, 0));
    QPainter p(&img);
    b.DrawItem(p, selected, focused, disabled);
    // The painter is ended before the image is handed out, so nothing is still painting on it when
    // the caller reads pixels.
    p.end();
    return img;
}

// Bounding box of pixels of exactly / about one colour.
QRect ColourBox(const QImage& img, QColor c, int tolerance = 40)
{
    // Starts as a null rectangle. Uniting it with a one-pixel rectangle gives that rectangle, so
    // the result stays null exactly when no pixel matches.
    QRect box;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor p = img.pixelColor(x, y);
            // Each channel is compared separately. With yellow and a tolerance of 10, red and
            // green must be 245 or more and blue 10 or less.
            if (std::abs(p.red() - c.red()) <= tolerance && std::abs(p.green() - c.green()) <= tolerance &&
                std::abs(p.blue() - c.blue()) <= tolerance)
                box = box.united(QRect(x, y, 1, 1));
        }
    return box;
}

}

TEST(ImgButton, DefaultCaptionColourIsWhite)
{
    CImgButton b;
    EXPECT_EQ(b.CaptionColor(), QColor(255, 255, 255));
    b.SetCaptionColor(QColor(10, 200, 30));
    EXPECT_EQ(b.CaptionColor(), QColor(10, 200, 30));

    // Drawn white without any SetCaptionColor.
    CImgButton w;
    w.LoadBitmaps(Bmp(kNormal));
    w.setText("Save");
    EXPECT_FALSE(BrightBox(Draw(w, false, false, false), 250).isNull());
}

TEST(ImgButton, SetCaptionColorDoesNotRepaint)
{
    // Counts paint events and still passes them on, so the button draws as usual.
    struct Counting : CImgButton {
        int paints = 0;
        void paintEvent(QPaintEvent* e) override { ++paints; CImgButton::paintEvent(e); }
    } b;
    b.LoadBitmaps(Bmp(kNormal));
    b.setText("Ok");
    b.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&b));
    QApplication::processEvents();
    // Read after the window is exposed and the queue is empty, so the first paints of showing the
    // window are not counted.
    const int before = b.paints;
    b.SetCaptionColor(Qt::yellow);
    // A call to update() would have queued a paint that is delivered here. An unchanged count
    // shows that none was asked for, so a new colour appears only with the next paint.
    QApplication::processEvents();
    EXPECT_EQ(b.paints, before);
}

TEST(ImgButton, SizesItselfToTheNormalBitmap)
{
    CImgButton b;
    b.move(10, 20);
    // Only the size comes from the bitmap; the position set by move() has to survive the load.
    EXPECT_TRUE(b.LoadBitmaps(SolidPicture(96, 28, kNormal), Bmp(kSelected), Bmp(kNormal)));
    EXPECT_EQ(b.size(), QSize(96, 28));
    EXPECT_EQ(b.pos(), QPoint(10, 20));
    EXPECT_EQ(b.sizeHint(), QSize(96, 28));
    // A null normal picture makes the load fail, as there is nothing to take a size from.
    EXPECT_FALSE(b.LoadBitmaps(QImage()));
}

TEST(ImgButton, BitmapResources243And244)
{
    CImgButton b;
    // The overload with resource numbers reports failure when the normal bitmap does not exist.
    EXPECT_FALSE(b.LoadBitmaps(987654, 0, 0, 0));
    if (!res::Exists(243, "BITMAP") || !res::Exists(244, "BITMAP"))
        GTEST_SKIP() << "bitmaps 243/244 are not drawn yet";
    // A zero as the disabled number means no such bitmap. The load still succeeds and
    // m_bitmapDisabled stays null.
    EXPECT_TRUE(b.LoadBitmaps(243, 244, 243, 0));
    EXPECT_EQ(b.size(), QSize(96, 28));
    EXPECT_TRUE(b.m_bitmapDisabled.isNull());
}

TEST(ImgButton, BitmapPerState)
{
    CImgButton b;
    b.LoadBitmaps(Bmp(kNormal), Bmp(kSelected), Bmp(kFocused), Bmp(kDisabled));
    EXPECT_EQ(Draw(b, false, false, false).pixel(2, 2), kNormal);
    // With all flags set, selected wins. The next two lines drop one flag at a time and show that
    // focused comes before disabled. No caption is set, so pixel (2, 2) is pure bitmap.
    EXPECT_EQ(Draw(b, true, true, true).pixel(2, 2), kSelected);
    EXPECT_EQ(Draw(b, false, true, true).pixel(2, 2), kFocused);
    EXPECT_EQ(Draw(b, false, false, true).pixel(2, 2), kDisabled);
    // Missing bitmaps fall through to the next rule, then to normal.
    b.LoadBitmaps(Bmp(kNormal), QImage(), Bmp(kFocused), QImage());
    EXPECT_EQ(Draw(b, true, true, false).pixel(2, 2), kFocused);
    // Selected and disabled are both asked for but have no bitmap, and the focus flag is off, so
    // only the normal bitmap is left.
    EXPECT_EQ(Draw(b, true, false, true).pixel(2, 2), kNormal);
}

TEST(ImgButton, PaintFollowsTheWidgetState)
{
    QWidget top;
    top.resize(200, 100);
    auto* b = new CImgButton(&top);
    b->LoadBitmaps(Bmp(kNormal), Bmp(kSelected), Bmp(kFocused), Bmp(kDisabled));
    // Without focus the focused bitmap cannot be chosen, so the results depend on the down and
    // enabled states alone.
    b->setFocusPolicy(Qt::NoFocus);
    // Unlike Draw, grab() goes through the paint event, so the flags are taken from the widget
    // itself.
    auto shot = [&] { return b->grab().toImage().convertToFormat(QImage::Format_ARGB32); };
    EXPECT_EQ(shot().pixel(2, 2), kNormal);
    b->setDown(true);
    EXPECT_EQ(shot().pixel(2, 2), kSelected);
    b->setDown(false);
    b->setEnabled(false);
    EXPECT_EQ(shot().pixel(2, 2), kDisabled);
}

TEST(ImgButton, CaptionCentredAndOffsetOnePixelWhilePressed)
{
    CImgButton b;
    b.LoadBitmaps(Bmp(kNormal), Bmp(kNormal));   // same picture: only the text moves
    b.setText("Print");
    const QRect up = BrightBox(Draw(b, false, false, false));
    const QRect down = BrightBox(Draw(b, true, false, false));
    ASSERT_FALSE(up.isNull());
    // The whole box must move by one pixel each way without changing its size.
    EXPECT_EQ(down, up.translated(1, 1));
    // x = (l + r) / 2 + s - w / 2, y = (t + b) / 2 + s - h / 2
    const QFontMetrics fm(b.font());
    // The halves are integer divisions: a text 31 pixels wide would start at 48 - 15 = 33.
    EXPECT_EQ(b.CaptionOrigin(false), QPoint(96 / 2 - fm.horizontalAdvance("Print") / 2, 28 / 2 - fm.height() / 2));
    EXPECT_EQ(b.CaptionOrigin(true), b.CaptionOrigin(false) + QPoint(1, 1));
    // The drawn pixels rarely fill the advance width evenly, so the middle may be off by two
    // pixels.
    EXPECT_LE(std::abs((up.left() + up.right()) / 2 - 48), 2);
}

TEST(ImgButton, CaptionInItsColour)
{
    CImgButton b;
    b.LoadBitmaps(Bmp(kNormal));
    b.setText("Exit");
    b.SetCaptionColor(QColor(255, 255, 0));
    const QImage img = Draw(b, false, false, false);
    EXPECT_FALSE(ColourBox(img, QColor(255, 255, 0), 10).isNull());
    EXPECT_TRUE(BrightBox(img, 250).isNull());   // nothing white
}

TEST(ImgButton, EmbossedWhenDisabled)
{
    CImgButton b;
    QFont f = b.font();
    f.setStyleStrategy(QFont::NoAntialias);   // crisp pixels to compare
    b.setFont(f);
    b.LoadBitmaps(Bmp(kNormal));
    b.setText("Exit");
    b.SetCaptionColor(QColor(255, 255, 0));
    const QImage enabled = Draw(b, false, false, false);
    const QImage img = Draw(b, false, false, true);
    // The text mask is where the enabled caption is drawn; disabled: grey on
    // the mask, the light copy one pixel right and down where the mask is not.
    int grey = 0, light = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            // An exact match is enough because antialiasing is off and no blended edge pixels
            // exist.
            const bool text = enabled.pixel(x, y) == qRgb(255, 255, 0);
            // The test for x and y above zero keeps the read of the upper left neighbour inside
            // the image.
            const bool under = x > 0 && y > 0 && enabled.pixel(x - 1, y - 1) == qRgb(255, 255, 0);
            // The order matters: where the text and its shifted copy overlap, grey wins over
            // light.
            const QRgb expect = text ? CImgButton::EmbossShadow().rgb()
                                     : under ? CImgButton::EmbossLight().rgb() : kNormal;
            ASSERT_EQ(img.pixel(x, y), expect) << x << "," << y;
            grey += text;
            light += under && !text;
        }
    // Without these minimum counts the test would also pass when no caption is drawn, since every
    // pixel would then be expected to be the plain bitmap.
    EXPECT_GT(grey, 10);
    EXPECT_GT(light, 5);
}

TEST(ImgButton, AmpersandUnderlinesTheNextCharacter)
{
    CImgButton b;
    b.LoadBitmaps(Bmp(kNormal));
    b.setText("Ok");
    const QRect plain = BrightBox(Draw(b, false, false, false));
    b.setText("&Ok");
    const QRect marked = BrightBox(Draw(b, false, false, false));
    EXPECT_GT(marked.bottom(), plain.bottom());          // the underline
    // If the ampersand were measured as a character of its own, the text would start further left.
    EXPECT_LE(std::abs(marked.left() - plain.left()), 1); // centred on the shown text
    b.setText("A&&B");
    // A doubled ampersand is shown as one, so three characters are drawn here against two in the
    // plain caption.
    EXPECT_GT(BrightBox(Draw(b, false, false, false)).width(), plain.width());
}
