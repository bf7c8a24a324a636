// CGdipButton: looks, colour matrices, toggle, hover, captions.
#include "button_fixture.h"
#include "app/QuorvelApp.h"
#include "app/Resources.h"
#include "widgets/GdipButton.h"
#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace buttontest;

namespace {

constexpr int kW = 48, kH = 24;
// Not the origin, so a look that mixes up button and parent coordinates picks up the wrong
// background pixels.
const QPoint kAt(7, 5);

// A parent with one button over its painted background.
struct Rig {
    PaintedParent parent;
    // Owned by the parent widget through Qt's parent link and deleted with it, so the rig never
    // deletes it.
    CGdipButton* button;
    QImage normal = PatternPicture(kW, kH, 0);
    QImage alt = PatternPicture(kW, kH, 50);
    // With withAlt false the alternate picture is still created as a member but is not given to
    // the button.
    explicit Rig(bool withAlt = true)
    {
        parent.resize(100, 60);
        button = new CGdipButton(&parent);
        // The size has to be set before the first paint, because the looks are built then and keep
        // that size.
        button->setGeometry(QRect(kAt, QSize(kW, kH)));
        button->LoadNormalImage(normal);
        if (withAlt)
            button->LoadAlternateImage(alt);
    }
    QImage grab() { return button->grab().toImage().convertToFormat(QImage::Format_ARGB32); }
    QImage look(CGdipButton::Look l)
    {
        // Building first lets a test ask for a look before any paint. Doing so also fixes the
        // pictures and the size, so everything has to be loaded beforehand.
        button->BuildLooks();
        return ToImage(button->LookPixmap(l));
    }
    // Takes button coordinates and adds the button's place: bg(0, 0) is the parent's colour at (7,
    // 5).
    QRgb bg(int x, int y) { return parent.colourAt(kAt.x() + x, kAt.y() + y).rgb(); }
};

}

// ------------------------------------------------------------ colour matrices

TEST(GdipButtonMatrix, HoverBrightensFivePercentPlusFivePercentClamped)
{
    // The offset of five percent is taken of 255, which gives 12.75. The result is rounded to the
    // nearest whole number, and alpha goes through unchanged.
    const QRgb out = CGdipButton::ApplyColorMatrix(qRgba(100, 150, 200, 128), CGdipButton::kHoverMatrix);
    EXPECT_EQ(qRed(out), 118);    // 100*1.05 + 12.75 = 117.75
    EXPECT_EQ(qGreen(out), 170);  // 170.25
    EXPECT_EQ(qBlue(out), 223);   // 222.75
    EXPECT_EQ(qAlpha(out), 128);
    const QRgb hi = CGdipButton::ApplyColorMatrix(qRgba(250, 0, 243, 255), CGdipButton::kHoverMatrix);
    EXPECT_EQ(qRed(hi), 255);     // 275.25 clamped
    EXPECT_EQ(qGreen(hi), 13);    // 12.75
    EXPECT_EQ(qBlue(hi), 255);    // 267.9 clamped
    EXPECT_EQ(qAlpha(hi), 255);
    const QRgb clear = CGdipButton::ApplyColorMatrix(qRgba(0, 0, 0, 0), CGdipButton::kHoverMatrix);
    // The added brightness must not give a clear pixel any alpha, or the transparent parts of a
    // picture would show up on hover.
    EXPECT_EQ(qAlpha(clear), 0);
}

TEST(GdipButtonMatrix, GreyIsLuminanceInAllChannelsAlphaKept)
{
    // The three weights add up to one, so a grey or white pixel keeps its value, as the white one
    // below does.
    const QRgb out = CGdipButton::ApplyColorMatrix(qRgba(100, 150, 200, 77), CGdipButton::kGrayMatrix);
    // 0.3*100 + 0.59*150 + 0.11*200 = 140.5, halves up
    EXPECT_EQ(qRed(out), 141);
    EXPECT_EQ(qGreen(out), 141);
    EXPECT_EQ(qBlue(out), 141);
    EXPECT_EQ(qAlpha(out), 77);
    const QRgb red = CGdipButton::ApplyColorMatrix(qRgba(255, 0, 0, 255), CGdipButton::kGrayMatrix);
    EXPECT_EQ(qRed(red), 77);     // 76.5
    EXPECT_EQ(qGreen(red), 77);
    const QRgb white = CGdipButton::ApplyColorMatrix(qRgba(255, 255, 255, 200), CGdipButton::kGrayMatrix);
    EXPECT_EQ(qRed(white), 255);
    EXPECT_EQ(qAlpha(white), 200);
}

TEST(GdipButtonMatrix, WholePictureOnce)
{
    QImage img(2, 1, QImage::Format_ARGB32);
    img.setPixel(0, 0, qRgba(100, 150, 200, 255));
    img.setPixel(1, 0, qRgba(10, 20, 30, 0));
    const QImage g = CGdipButton::ApplyColorMatrix(img, CGdipButton::kGrayMatrix);
    EXPECT_EQ(g.pixel(0, 0), qRgba(141, 141, 141, 255));
    // Only the alpha of the clear pixel is checked; its colour has no visible effect.
    EXPECT_EQ(qAlpha(g.pixel(1, 0)), 0);
}

// The picture overload has to agree with the pixel overload bit for bit, so that a faster way of
// doing the whole picture cannot drift in rounding or clamping.
TEST(GdipButtonMatrix, WholePictureGivesWhatEachPixelGives)
{
    // Every channel value in every position, and values around the rounding
    // halves, through both matrices.
    QImage img(256, 5, QImage::Format_ARGB32);
    for (int x = 0; x < 256; ++x) {
        // The multipliers in these rows are odd, so x times the multiplier, cut to eight bits,
        // runs through all 256 values once, in a scattered order.
        img.setPixel(x, 0, qRgba(x, 255 - x, (x * 7) & 255, 255));
        img.setPixel(x, 1, qRgba((x * 13) & 255, x, (x * 29) & 255, 255 - x));
        img.setPixel(x, 2, qRgba((x * 31) & 255, (x * 17) & 255, x, (x * 5) & 255));
        // Equal values in all four channels, so pixels that are dark and nearly clear are covered
        // as well as bright opaque ones.
        img.setPixel(x, 3, qRgba(x, x, x, x));
        img.setPixel(x, 4, qRgba((x * 3) & 255, (x * 11) & 255, (x * 23) & 255, x));
    }
    // The list holds addresses because an initializer list cannot hold references.
    for (const CGdipButton::ColorMatrix* m : {&CGdipButton::kHoverMatrix, &CGdipButton::kGrayMatrix}) {
        const QImage out = CGdipButton::ApplyColorMatrix(img, *m);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                ASSERT_EQ(out.pixel(x, y), CGdipButton::ApplyColorMatrix(img.pixel(x, y), *m)) << x << "," << y;
    }
}

// ------------------------------------------------------------ looks

TEST(GdipButtonLooks, BuiltOnceAtFirstPaintOverTheParentsPixels)
{
    Rig rig;
    // Loading the pictures alone builds nothing; the grab below causes the first paint.
    EXPECT_FALSE(rig.button->ImagesReady());
    rig.grab();
    ASSERT_TRUE(rig.button->ImagesReady());
    // LookCount closes the enumeration, so the loop reaches each look, the alternate ones
    // included.
    for (int l = 0; l < CGdipButton::LookCount; ++l)
        EXPECT_EQ(rig.button->LookPixmap(CGdipButton::Look(l)).size(), QSize(kW, kH)) << l;

    const QImage normal = rig.look(CGdipButton::LookNormal);
    EXPECT_TRUE(SameImage(normal, rig.normal));
    const QImage hover = rig.look(CGdipButton::LookHover);
    const QImage grey = rig.look(CGdipButton::LookGray);
    for (QPoint p : {QPoint(0, 0), QPoint(5, 3), QPoint(kW - 1, kH - 1), QPoint(20, 11)}) {
        // The expected pixels are worked out from the source picture alone, which holds only where
        // the picture covers the background completely.
        const QRgb src = rig.normal.pixel(p);
        EXPECT_EQ(hover.pixel(p), CGdipButton::ApplyColorMatrix(src, CGdipButton::kHoverMatrix));
        EXPECT_EQ(grey.pixel(p), CGdipButton::ApplyColorMatrix(src, CGdipButton::kGrayMatrix));
    }
    EXPECT_TRUE(SameImage(rig.look(CGdipButton::LookAltNormal), rig.alt));
    // Building the set of looks must not change which one is chosen.
    EXPECT_EQ(rig.button->CurrentLook(), CGdipButton::LookNormal);
}

TEST(GdipButtonLooks, PressedIsThePictureShiftedOnePixelOverTheBackground)
{
    Rig rig;
    rig.grab();
    // Both picture sets go through the same check. Pixel (1, 1) of the pressed look is pixel (0,
    // 0) of the picture and (47, 23) is (46, 22), so the picture's last row and column fall
    // outside.
    for (const auto& [l, pic] : {std::pair{CGdipButton::LookPressed, rig.normal},
                                 std::pair{CGdipButton::LookAltPressed, rig.alt}}) {
        const QImage pressed = rig.look(l);
        // The top row and the left column are left free by the shift and must show the parent's
        // pixels, not black or the unshifted picture.
        for (int x = 0; x < kW; ++x)
            ASSERT_EQ(pressed.pixel(x, 0), rig.bg(x, 0)) << x;
        for (int y = 0; y < kH; ++y)
            ASSERT_EQ(pressed.pixel(0, y), rig.bg(0, y)) << y;
        for (int y = 1; y < kH; ++y)
            for (int x = 1; x < kW; ++x)
                ASSERT_EQ(pressed.pixel(x, y), pic.pixel(x - 1, y - 1)) << x << "," << y;
    }
}

TEST(GdipButtonLooks, TransparentPicturePartsShowTheBackgroundCopy)
{
    Rig rig(false);
    QImage pic(kW, kH, QImage::Format_ARGB32);
    pic.fill(Qt::transparent);
    for (int x = 10; x < 20; ++x)
        pic.setPixel(x, 10, qRgba(0, 0, 200, 255));
    // Replaces the picture loaded by the rig. This works only because nothing has been painted
    // yet.
    rig.button->LoadNormalImage(pic);
    rig.grab();
    for (auto l : {CGdipButton::LookNormal, CGdipButton::LookHover, CGdipButton::LookGray}) {
        const QImage img = rig.look(l);
        // The background has to be the same in all three looks: the matrices change the picture
        // before it is laid over the background, not the background itself.
        EXPECT_EQ(img.pixel(2, 2), rig.bg(2, 2)) << l;
        EXPECT_EQ(img.pixel(kW - 1, kH - 1), rig.bg(kW - 1, kH - 1)) << l;
    }
    EXPECT_EQ(rig.look(CGdipButton::LookNormal).pixel(12, 10), qRgba(0, 0, 200, 255));
    // Blue 200 gives 0.11 * 200 = 22 in each channel.
    EXPECT_EQ(rig.look(CGdipButton::LookGray).pixel(12, 10), qRgba(22, 22, 22, 255));
}

TEST(GdipButtonLooks, PictureIsScaledToTheButton)
{
    Rig rig(false);
    // A single colour keeps its value under any smoothing, so the two opposite corners show just
    // whether the picture reaches across the whole button.
    rig.button->LoadNormalImage(SolidPicture(10, 5, qRgba(30, 60, 90, 255)));
    rig.grab();
    const QImage n = rig.look(CGdipButton::LookNormal);
    EXPECT_EQ(n.pixel(0, 0), qRgba(30, 60, 90, 255));
    EXPECT_EQ(n.pixel(kW - 1, kH - 1), qRgba(30, 60, 90, 255));
}

TEST(GdipButtonLooks, BackgroundOfNestedContainersWithoutTheButtonOrSiblings)
{
    PaintedParent top;
    top.resize(200, 100);
    // A plain container (paints nothing itself) inside the painted window.
    auto* box = new QWidget(&top);
    box->setGeometry(30, 20, 120, 60);
    auto* sibling = new QWidget(box);   // overlaps the button: not copied
    // Makes the sibling fill itself with the red set below, so a copy of it would be easy to tell
    // from the background.
    sibling->setAutoFillBackground(true);
    QPalette pal = sibling->palette();
    pal.setColor(QPalette::Window, Qt::red);
    sibling->setPalette(pal);
    sibling->setGeometry(0, 0, 20, 20);
    auto* b = new CGdipButton(box);
    b->setGeometry(5, 6, 30, 16);
    QImage pic(30, 16, QImage::Format_ARGB32);
    // A fully clear picture leaves nothing in the look but the background copy.
    pic.fill(Qt::transparent);
    b->LoadNormalImage(pic);
    // The sibling is now above the button and covers its pixels up to (14, 13). Two of the points
    // checked lie under it and the third outside.
    sibling->raise();
    b->grab();
    const QImage n = ToImage(b->LookPixmap(CGdipButton::LookNormal));
    // The offsets of both levels add up: button pixel (3, 4) is (30 + 5 + 3, 20 + 6 + 4) = (38,
    // 30) in the top window.
    for (QPoint p : {QPoint(0, 0), QPoint(3, 4), QPoint(29, 15)})
        EXPECT_EQ(n.pixel(p), top.colourAt(30 + 5 + p.x(), 20 + 6 + p.y()).rgb()) << p.x() << "," << p.y();
}

TEST(GdipButtonLooks, NeverRebuilt)
{
    Rig rig;
    rig.grab();
    // The cache key changes when a pixmap is replaced or painted on, so an equal key later means
    // that it was left alone.
    const qint64 key = rig.button->LookPixmap(CGdipButton::LookNormal).cacheKey();
    // The background, the picture and the size are all changed, each of which would show in a
    // rebuilt look.
    rig.parent.colourAt = [](int, int) { return QColor(1, 2, 3); };
    rig.button->LoadNormalImage(SolidPicture(kW, kH, qRgba(200, 0, 0, 255)));
    rig.button->resize(kW + 10, kH + 10);
    const QImage shot = rig.grab();
    EXPECT_EQ(rig.button->LookPixmap(CGdipButton::LookNormal).cacheKey(), key);
    EXPECT_EQ(shot.pixel(3, 3), rig.normal.pixel(3, 3));
}

TEST(GdipButtonLooks, APaintIsTheChosenLook)
{
    Rig rig;
    // Without a caption a paint must be an exact copy of the look, which is what allows the
    // comparison of whole images here and in the state tests.
    const QImage shot = rig.grab();   // no caption set
    EXPECT_TRUE(SameImage(shot, rig.look(CGdipButton::LookNormal)));
    rig.button->setDown(true);
    EXPECT_TRUE(SameImage(rig.grab(), rig.look(CGdipButton::LookPressed)));
    EXPECT_EQ(rig.button->CurrentLook(), CGdipButton::LookPressed);
}

TEST(GdipButtonLooks, MissingResourceLoadsNothingAndBuildsNothing)
{
    CGdipButton b;
    EXPECT_FALSE(b.LoadNormalImage(987654, "PNG"));
    EXPECT_FALSE(b.LoadAlternateImage(987655, "PNG"));
    // HasAltImage is true even though the load failed, so it does not tell whether there is an
    // alternate picture to draw.
    EXPECT_TRUE(b.HasAltImage());
    b.resize(40, 20);
    b.grab();
    // A paint without any picture leaves the looks unbuilt, so LookPixmap has to be expected to
    // return a null pixmap.
    EXPECT_FALSE(b.ImagesReady());
    EXPECT_TRUE(b.LookPixmap(CGdipButton::LookNormal).isNull());
}

TEST(GdipButtonLooks, MissingPictureStillDrawsTheCaption)
{
    PaintedParent parent;
    // A dark background, so the bright pixels found below can only come from the caption.
    parent.colourAt = [](int, int) { return QColor(20, 20, 60); };
    parent.resize(200, 80);
    auto* b = new CGdipButton(&parent);
    b->setGeometry(10, 10, 150, 50);
    b->LoadNormalImage(987654, "PNG");
    b->SetCaption("Exit", 0, 12, 35, QString(), 2);
    parent.show();
    const QImage shot = parent.grab().toImage();
    // Only the button's rectangle is cut out of the window, as the caption has to appear there.
    EXPECT_FALSE(BrightBox(shot.copy(10, 10, 150, 50)).isNull());
}

TEST(GdipButtonLooks, StartPagePictureLoadsWhenPresent)
{
    if (!res::Exists(171, "PNG"))
        GTEST_SKIP() << "PNG 171 is not drawn yet";
    CGdipButton b;
    EXPECT_TRUE(b.LoadNormalImage(171, "PNG"));
}

// ------------------------------------------------------------ states

TEST(GdipButtonState, AlternatePressedLookWhenStateIsOne)
{
    Rig rig;
    // The state is written directly here, without SetState. It picks the normal or the alternate
    // set, while down and hover pick the look within that set.
    rig.button->m_nState = 1;
    rig.button->setDown(true);
    EXPECT_TRUE(SameImage(rig.grab(), rig.look(CGdipButton::LookAltPressed)));
    rig.button->setDown(false);
    EXPECT_TRUE(SameImage(rig.grab(), rig.look(CGdipButton::LookAltNormal)));
    rig.button->m_bHover = true;
    EXPECT_TRUE(SameImage(rig.grab(), rig.look(CGdipButton::LookAltHover)));
    // Hover is still on, so going back to state 0 gives the hover look of the normal set.
    rig.button->m_nState = 0;
    EXPECT_TRUE(SameImage(rig.grab(), rig.look(CGdipButton::LookHover)));
}

TEST(GdipButtonState, StateOneWithoutAlternatePictureUsesTheNormalLooks)
{
    Rig rig(false);
    rig.button->m_nState = 1;
    // With no alternate set to draw from, state 1 falls back to the normal one instead of painting
    // nothing.
    EXPECT_TRUE(SameImage(rig.grab(), rig.look(CGdipButton::LookNormal)));
}

TEST(GdipButtonState, SetStateTwoIsGreyWithTheNormalCaptionPressedOrHovered)
{
    // The normal caption is empty, the alternate one is not: a grey paint
    // with no caption pixels shows that the normal caption is taken.
    Rig rig;
    rig.button->SetCaption(QString(), 0, 6, 14, "WWWW", 2);
    rig.button->SetState(2);
    EXPECT_TRUE(rig.button->m_bGrayed);
    // Asked for before the first paint, so the looks are built at this call.
    const QImage grey = rig.look(CGdipButton::LookGray);
    rig.grab();
    EXPECT_TRUE(SameImage(rig.grab(), rig.look(CGdipButton::LookGray)));
    // Grey comes before pressed and, further down, before hover, so a greyed button gives no
    // feedback at all.
    rig.button->setDown(true);
    EXPECT_TRUE(SameImage(rig.grab(), rig.look(CGdipButton::LookGray)));
    rig.button->setDown(false);
    rig.button->m_bHover = true;
    EXPECT_TRUE(SameImage(rig.grab(), rig.look(CGdipButton::LookGray)));
    EXPECT_EQ(rig.button->CurrentLook(), CGdipButton::LookGray);

    // The normal caption is drawn on the grey look.
    rig.button->SetCaption("WWWW", 0, 6, 14, QString(), 2);
    EXPECT_FALSE(BrightBox(rig.grab()).isNull());

    rig.button->SetState(0);
    EXPECT_FALSE(rig.button->m_bGrayed);
    rig.button->m_bHover = false;
    // Both captions are emptied so that the paint can again be compared with the bare look.
    rig.button->SetCaption(QString(), 0, 6, 14, QString(), 2);
    EXPECT_TRUE(SameImage(rig.grab(), rig.look(CGdipButton::LookNormal)));
}

TEST(GdipButtonState, GreyedToggleDoesNotFlip)
{
    Rig rig;
    // The camera is reported as in use, so the grey state is the only thing that can stop the
    // flip.
    rig.button->SetCameraInUse([] { return true; });
    rig.button->SetToggle(true);
    rig.button->SetState(2);
    rig.button->setDown(true);
    // Several paints while the button is held down, as none of them may flip the state either.
    for (int i = 0; i < 5; ++i)
        rig.grab();
    EXPECT_EQ(rig.button->m_nState, 2);
    EXPECT_TRUE(SameImage(rig.grab(), rig.look(CGdipButton::LookGray)));
}

// ------------------------------------------------------------ toggle

TEST(GdipButtonToggle, SetToggleNeedsAnAlternatePicture)
{
    Rig without(false);
    without.button->SetToggle(true);
    // The request is ignored without an alternate picture, so the flag stays off.
    EXPECT_FALSE(without.button->m_bToggle);
    Rig with;
    with.button->SetToggle(true);
    EXPECT_TRUE(with.button->m_bToggle);
    // SetToggle also moves the button to the alternate look, and with false back to the normal
    // one. This is why later tests set m_nState to 0 themselves before the first press.
    EXPECT_EQ(with.button->CurrentLook(), CGdipButton::LookAltNormal);
    with.button->SetToggle(false);
    EXPECT_FALSE(with.button->m_bToggle);
    EXPECT_EQ(with.button->CurrentLook(), CGdipButton::LookNormal);
}

TEST(GdipButtonToggle, WithoutCameraPressKeepsStateAndIsNotDrawnPressed)
{
    Rig rig;
    // The button learns about the camera through this callback, so the test needs no device.
    rig.button->SetCameraInUse([] { return false; });
    rig.button->SetCaption("On", 0, 6, 14, "Off", 2);
    // Switched on, off and on again to show that repeated calls leave the toggle in working order.
    rig.button->SetToggle(true);
    rig.button->SetToggle(false);
    rig.button->SetToggle(true);
    rig.button->m_nState = 0;
    const QImage before = rig.grab();   // the normal look with its caption
    rig.button->setDown(true);
    for (int i = 0; i < 4; ++i) {
        // Each paint of the held button must equal the one before the press, caption included:
        // with no camera a press changes nothing to be seen.
        const QImage held = rig.grab();
        EXPECT_TRUE(SameImage(held, before)) << i;
    }
    EXPECT_EQ(rig.button->m_nState, 0);
    EXPECT_NE(rig.button->CurrentLook(), CGdipButton::LookPressed);
    EXPECT_NE(rig.button->CurrentLook(), CGdipButton::LookAltPressed);
    rig.button->setDown(false);
    EXPECT_TRUE(SameImage(rig.grab(), before));
    EXPECT_EQ(rig.button->m_nState, 0);
}

TEST(GdipButtonToggle, WithCameraOnePressFlipsOnceHoweverOftenItIsDrawn)
{
    // Either kind of camera alone is enough for the callback to return true and the toggle to
    // work.
    for (auto [usb, wifi] : {std::pair{1, 0}, std::pair{0, 1}}) {
        Rig rig;
        rig.button->SetCameraInUse([=] { return usb || wifi; });
        rig.button->SetToggle(true);
        rig.button->m_nState = 0;
        rig.grab();
        rig.button->setDown(true);
        // The flip belongs to the press and not to the paint. If each paint flipped, the state
        // would go 1, 0, 1 and so on through these six grabs.
        for (int i = 0; i < 6; ++i) {
            const QImage held = rig.grab();
            EXPECT_EQ(rig.button->m_nState, 1) << i;
            // the pressed look of the other set
            EXPECT_TRUE(SameImage(held, rig.look(CGdipButton::LookAltPressed))) << i;
        }
        rig.button->setDown(false);
        EXPECT_TRUE(SameImage(rig.grab(), rig.look(CGdipButton::LookAltNormal)));
        // The release changes the look from pressed to normal within the alternate set but leaves
        // the state alone.
        EXPECT_EQ(rig.button->m_nState, 1);
        // The next press flips back, once.
        rig.button->setDown(true);
        for (int i = 0; i < 3; ++i)
            rig.grab();
        EXPECT_EQ(rig.button->m_nState, 0);
        rig.button->setDown(false);
        rig.grab();
        EXPECT_EQ(rig.button->m_nState, 0);
    }
}

TEST(GdipButtonToggle, MouseClicksFlipOncePerClickEvenWithoutPaintsBetween)
{
    Rig rig;
    rig.button->SetCameraInUse([] { return true; });
    rig.button->SetToggle(true);
    // The mouse events below go to a window that is really on screen, so it has to be shown and
    // exposed first.
    rig.parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&rig.parent));
    QSignalSpy clicks(rig.button, &QAbstractButton::clicked);
    const QPoint c = rig.button->rect().center();
    QTest::mousePress(rig.button, Qt::LeftButton, {}, c);
    for (int i = 0; i < 5; ++i) {
        // repaint() draws at once, where update() could merge several requests into one paint.
        rig.button->repaint();
        QApplication::processEvents();
    }
    EXPECT_EQ(rig.button->m_nState, 1);
    QTest::mouseRelease(rig.button, Qt::LeftButton, {}, c);
    // The release sends the click signal but does not flip again.
    EXPECT_EQ(rig.button->m_nState, 1);
    // Two quick clicks with no event processing between: two flips.
    QTest::mouseClick(rig.button, Qt::LeftButton, {}, c);
    QTest::mouseClick(rig.button, Qt::LeftButton, {}, c);
    // The held press took the state from 0 to 1; the two quick clicks take it to 0 and back to 1.
    // A lost flip would leave 0.
    EXPECT_EQ(rig.button->m_nState, 1);
    // Three clicks in all: the long press and the two quick ones. The space bar comes after this
    // count.
    EXPECT_EQ(clicks.count(), 3);
    // Space bar press: one flip.
    QTest::keyPress(rig.button, Qt::Key_Space);
    rig.button->repaint();
    rig.button->repaint();
    QTest::keyRelease(rig.button, Qt::Key_Space);
    // The key press flips 1 to 0, and neither the two repaints nor the key release flip it back.
    EXPECT_EQ(rig.button->m_nState, 0);
}

// ------------------------------------------------------------ captions

TEST(GdipButtonCaption, SecondSetCaptionKeepsTheFirstFont)
{
    CGdipButton b;
    // The font is made by the first SetCaption, not by the constructor.
    EXPECT_FALSE(b.FontCreated());
    b.SetCaption("A", 0, 12, 35, "B", 2);
    ASSERT_TRUE(b.FontCreated());
    const QFont first = b.CaptionFont();
    EXPECT_EQ(first.pixelSize(), 35);
    // The order of the sizes differs: SetCaption takes the width and then the height, MakeTahoma
    // the height first.
    EXPECT_EQ(first.family(), CQuorvelApp::MakeTahoma(35, 12).family());
    // Each argument differs from the first call. The texts, the offset, the alignment and the
    // sizes are all taken over; only the font stays.
    b.SetCaption("C", 0.25f, 8, 20, "D", 1);
    EXPECT_EQ(b.CaptionFont(), first);
    EXPECT_EQ(b.CaptionFont().pixelSize(), 35);
    EXPECT_EQ(b.m_strText, "C");
    EXPECT_EQ(b.m_strAltText, "D");
    EXPECT_EQ(b.m_nTextAlign, 1);
    EXPECT_FLOAT_EQ(b.TextOffset(), 0.25f);
    // FontWidth and FontHeight return the latest values, 8 and 20, although the font in use is
    // still 35 pixels high. They cannot be used to measure the caption.
    EXPECT_EQ(b.FontWidth(), 8);
    EXPECT_EQ(b.FontHeight(), 20);
    // Changes the normal caption only; the alternate one keeps its text.
    b.SetCaptionText("E");
    EXPECT_EQ(b.m_strText, "E");
    EXPECT_EQ(b.m_strAltText, "D");
}

TEST(GdipButtonCaption, AlignmentOffsetAndStateOneCaption)
{
    PaintedParent parent;
    parent.colourAt = [](int, int) { return QColor(10, 10, 40); };
    parent.resize(260, 60);
    auto* b = new CGdipButton(&parent);
    b->setGeometry(0, 0, 240, 40);
    b->LoadNormalImage(SolidPicture(240, 40, qRgba(40, 20, 60, 255)));
    b->LoadAlternateImage(SolidPicture(240, 40, qRgba(60, 20, 40, 255)));
    // Each call paints anew, so the fields written directly below take effect without a setter.
    auto shot = [&] { return b->grab().toImage().convertToFormat(QImage::Format_ARGB32); };

    b->SetCaption("II", 0, 6, 16, QString(), 0);
    const QRect left = BrightBox(shot());
    ASSERT_FALSE(left.isNull());
    EXPECT_LT(left.left(), 10);
    EXPECT_GT(left.top(), 5);            // vertically centred
    EXPECT_LT(left.bottom(), 35);
    // The middle of the 40 pixel high button is 20. The tolerance allows for capitals that do not
    // sit in the exact middle of the line height.
    EXPECT_LE(std::abs((left.top() + left.bottom()) / 2 - 20), 4);

    // Alignment 0 is left, 1 is right and 2 is centred.
    b->m_nTextAlign = 1;
    const QRect right = BrightBox(shot());
    EXPECT_GT(right.right(), 225);
    b->m_nTextAlign = 2;
    const QRect mid = BrightBox(shot());
    EXPECT_LE(std::abs((mid.left() + mid.right()) / 2 - 120), 3);
    // A value outside 0 to 2, above or below, draws no caption rather than falling back to one of
    // the three.
    b->m_nTextAlign = 3;
    EXPECT_TRUE(BrightBox(shot()).isNull());
    b->m_nTextAlign = -1;
    EXPECT_TRUE(BrightBox(shot()).isNull());

    // left edge = left + int(w * offset)
    b->SetCaption("II", 0.5f, 6, 16, QString(), 0);
    const QRect off = BrightBox(shot());
    EXPECT_GE(off.left(), 120);
    EXPECT_LT(off.left(), 130);

    // State 1: the alternate caption (empty here: nothing drawn).
    b->m_nState = 1;
    EXPECT_TRUE(BrightBox(shot()).isNull());
    // Now the alternate caption appears, although the normal one has been "II" all along.
    b->m_strAltText = "II";
    EXPECT_FALSE(BrightBox(shot()).isNull());
}

TEST(GdipButtonCaption, AmpersandIsAMnemonicAndTextIsOneLine)
{
    PaintedParent parent;
    parent.colourAt = [](int, int) { return QColor(10, 10, 40); };
    parent.resize(200, 60);
    auto* b = new CGdipButton(&parent);
    b->setGeometry(0, 0, 200, 60);
    // The small black picture is stretched over the whole button and gives the text a plain dark
    // ground.
    b->LoadNormalImage(SolidPicture(10, 10, qRgba(0, 0, 0, 255)));
    b->SetCaption("&&", 0, 8, 20, QString(), 0);
    const QRect one = BrightBox(b->grab().toImage());   // one literal '&'
    b->SetCaption("&", 0, 8, 20, QString(), 0);
    // A lone prefix: nothing visible or at most an underline.
    const QRect none = BrightBox(b->grab().toImage());
    EXPECT_FALSE(one.isNull());
    // Three pixels are enough for an underline but not for a character of a 20 pixel font.
    EXPECT_TRUE(none.isNull() || none.height() <= 3);
    b->SetCaption("A\nB", 0, 8, 20, QString(), 0);
    const QRect line = BrightBox(b->grab().toImage());
    // Two lines of this font would take more than 30 pixels from top to bottom, so a lower box
    // means that the break did not start a new line.
    EXPECT_LT(line.height(), 30);
}

// ------------------------------------------------------------ input

TEST(GdipButtonInput, DoubleClickIsTwoClicks)
{
    Rig rig;
    rig.parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&rig.parent));
    QSignalSpy clicks(rig.button, &QAbstractButton::clicked);
    const QPoint c = rig.button->rect().center();
    const QPointF gc = rig.button->mapToGlobal(QPointF(c));
    // The last argument of send holds the buttons still down after the event, so it is empty for a
    // release. sendEvent delivers at once, and the count can be read without running the event
    // loop.
    auto send = [&](QEvent::Type t, Qt::MouseButtons buttons) {
        QMouseEvent e(t, QPointF(c), gc, Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(rig.button, &e);
    };
    // Windows order: down, up, double click, up.
    send(QEvent::MouseButtonPress, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    // Here the double click stands in place of the second press, so the button has to treat it as
    // a press or the second click is lost.
    send(QEvent::MouseButtonDblClick, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    EXPECT_EQ(clicks.count(), 2);
    // X11 order: down, up, down, double click, up.
    clicks.clear();
    send(QEvent::MouseButtonPress, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    send(QEvent::MouseButtonPress, Qt::LeftButton);
    // Here the double click comes while the button is already down from the press before it. It
    // must not add a third click.
    send(QEvent::MouseButtonDblClick, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    EXPECT_EQ(clicks.count(), 2);
}

TEST(GdipButtonInput, HoverOnEnterClearedOnLeave)
{
    Rig rig;
    rig.grab();
    // The event is made by hand, so the result does not depend on where the real cursor is.
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), rig.button->mapToGlobal(QPointF(3, 3)));
    QApplication::sendEvent(rig.button, &enter);
    EXPECT_TRUE(rig.button->m_bHover);
    EXPECT_TRUE(SameImage(rig.grab(), rig.look(CGdipButton::LookHover)));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(rig.button, &leave);
    EXPECT_FALSE(rig.button->m_bHover);
    EXPECT_TRUE(SameImage(rig.grab(), rig.look(CGdipButton::LookNormal)));
}

TEST(GdipButtonInput, LooksBuiltBeforeTheFirstOnScreenPaint)
{
    QCursor::setPos(1900, 1000);   // not over the window
    Rig rig;
    rig.parent.move(100, 100);
    rig.parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&rig.parent));
    QApplication::processEvents();
    // No grab has been made so far: showing the window has to be enough to build the looks.
    ASSERT_TRUE(rig.button->ImagesReady());
    ASSERT_FALSE(rig.button->m_bHover);
    // The on-screen picture of the window shows the normal look under the button.
    const QImage win = rig.parent.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // Cutting the button's rectangle out of the window also checks that the look is drawn at the
    // right place.
    const QImage under = win.copy(QRect(kAt, QSize(kW, kH)));
    EXPECT_TRUE(SameImage(under, rig.normal))
        << "hover " << rig.button->m_bHover << " look " << rig.button->CurrentLook() << " "
        << std::hex << under.pixel(3, 3) << " " << rig.normal.pixel(3, 3) << " " << win.format();
    // This corner lies outside the button and shows that the parent painted its own background.
    EXPECT_EQ(win.pixel(0, 0), rig.parent.colourAt(0, 0).rgb());
}

TEST(GdipButtonInput, LooksBuiltInsideTheWindowsOwnRender)
{
    // The first paint of the button is part of grabbing the whole window:
    // the ancestors are rendered again, nested, for the background copy.
    Rig rig;
    const QImage win = rig.parent.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_TRUE(rig.button->ImagesReady());
    EXPECT_TRUE(SameImage(win.copy(QRect(kAt, QSize(kW, kH))), rig.normal));
    // The pixel just left of the button, at (6, 5), must still be the parent's colour: the nested
    // render may not disturb the window's own paint going on around it.
    EXPECT_EQ(win.pixel(kAt.x() - 1, kAt.y()), rig.parent.colourAt(kAt.x() - 1, kAt.y()).rgb());
    // The pressed look's uncovered edge is the parent's pixels.
    EXPECT_EQ(rig.look(CGdipButton::LookPressed).pixel(0, 0), rig.bg(0, 0));
}

// ------------------------------------------------------------ caption fit

TEST(GdipButtonCaption, ACaptionWiderThanItsRectangleIsDrawnNarrowerNotCut)
{
    // The Retry button: 98 x 36, the caption from 40 % of the width, 8 x 24.
    PaintedParent parent;
    parent.colourAt = [](int, int) { return QColor(20, 20, 60); };
    parent.resize(140, 60);
    QImage dark(98, 36, QImage::Format_ARGB32);
    dark.fill(QColor(60, 20, 40));
    for (const char* caption : {"Retry", "Buscar", "Reintentar ahora"}) {
        SCOPED_TRACE(caption);
        // A new button for each caption, so no font or look is carried over from the one before.
        auto* b = new CGdipButton(&parent);
        b->setGeometry(10, 10, 98, 36);
        b->LoadNormalImage(dark);
        b->SetCaption(QString::fromUtf8(caption), 0.4f, 8, 24, QString(), 2);
        const QRect box = BrightBox(b->grab().toImage());
        ASSERT_FALSE(box.isNull());
        // 98 * 0.4 is 39.2, cut to 39. The text has to stay within columns 40 to 96.
        const int left = int(98 * 0.4f);
        // A gap on both sides: nothing of the text lies beyond the clip.
        EXPECT_GT(box.left(), left);
        // Column 97 is the button's last. A text cut off by the clip would have bright pixels
        // right up to it.
        EXPECT_LT(box.right(), 97);
        // Removed from the parent at once, so the next button does not lie on top of it.
        delete b;
    }
}

TEST(GdipButtonAccess, ScreenReadersHearTheCaptionOnOneLineUnlessTheOwnerNamedIt)
{
    QWidget parent;
    // Declared after the parent, so it is destroyed first and takes itself off the parent's list.
    // The other way round the parent would delete an object on the stack.
    CGdipButton b(&parent);
    // Asks through the accessibility interface, as a screen reader does, and gives an empty text
    // when there is none.
    auto spoken = [&b] {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&b);
        return a ? a->text(QAccessible::Name) : QString();
    };
    // The steps run in order on one button and build on each other. Line breaks become spaces,
    // blanks at the ends are dropped, and a name set by the owner outlasts later captions.
    struct Step { const char* caption; bool viaText; const char* ownName; const char* heard; } steps[] = {
        {"Full\nscreen", false, nullptr, "Full screen"},
        {"  Snap  ", true, nullptr, "Snap"},        // a toggle's caption changes: so does the name
        {"", true, nullptr, ""},
        {"", false, "Close", "Close"},               // a picture-only button named by its window
        {"Pause", true, nullptr, "Close"},           // ... keeps that name
    };
    for (const Step& s : steps) {
        // A null ownName leaves the accessible name untouched; setting an empty one here would
        // wipe out what the button or the owner had put there.
        if (s.ownName)
            b.setAccessibleName(QString::fromUtf8(s.ownName));
        // Both ways of setting a caption have to keep the spoken name up to date, so the steps use
        // each of them.
        if (s.viaText)
            b.SetCaptionText(QString::fromUtf8(s.caption));
        else
            b.SetCaption(QString::fromUtf8(s.caption), 0, 12, 35, QString(), 2);
        EXPECT_EQ(spoken(), QString::fromUtf8(s.heard)) << s.caption;
    }
}
