// A gallery of the image buttons in all their looks, over a painted window
// background. With QUORVEL_BUTTON_GALLERY=<file.png> the picture is saved to
// look at.
#include "button_fixture.h"
#include "widgets/GdipButton.h"
#include "widgets/ImgButton.h"
#include <QApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainterPath>
#include <QTest>
#include <gtest/gtest.h>

using namespace buttontest;

namespace {

// A rounded button picture in the house style (indigo, raspberry accent).
QImage RoundedPicture(QSize size, QColor fill, QColor rim, bool icon)
{
    QImage img(size, QImage::Format_ARGB32);
    // The corners outside the rounded shape stay transparent, so the window's background can show
    // through them.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, size.height());
    g.setColorAt(0, fill.lighter(125));
    g.setColorAt(1, fill.darker(120));
    p.setPen(QPen(rim, 2));
    p.setBrush(g);
    // The one-pixel inset keeps the outer half of the 2-pixel rim inside the picture.
    p.drawRoundedRect(QRectF(1, 1, size.width() - 2, size.height() - 2), size.height() / 3.0, size.height() / 3.0);
    if (icon) {
        p.setPen(QPen(QColor(255, 255, 255, 200), 2));
        p.setBrush(Qt::NoBrush);
        // At a height of 50 the radius is 12 and the centre lies at 29, 25, so the ring spans
        // columns 17 to 41, at the left end of the button.
        const int r = size.height() / 4;
        p.drawEllipse(QPoint(size.height() / 2 + 4, size.height() / 2), r, r);
    }
    return img;
}

class Backdrop : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QLinearGradient g(0, 0, width(), height());
        g.setColorAt(0, QColor(0x22, 0x12, 0x3B));
        g.setColorAt(1, QColor(0x3B, 0x12, 0x22));
        p.fillRect(rect(), g);
        p.setPen(QColor(255, 255, 255, 40));
        // Each line climbs to the right by the full height, so the first starts at -height;
        // starting at 0 would leave the upper left triangle bare.
        for (int x = -height(); x < width(); x += 12)
            p.drawLine(x, height(), x + height(), 0);
    }
};

}

TEST(ButtonGallery, AllLooks)
{
    Backdrop win;
    win.resize(1000, 250);
    const QSize bs(150, 50);
    const QImage normal = RoundedPicture(bs, QColor(0x9A, 0x32, 0x57), QColor(255, 255, 255, 120), true);
    const QImage alt = RoundedPicture(bs, QColor(0x2E, 0x6B, 0x8F), QColor(255, 255, 255, 120), true);
    struct Row {
        const char* name;
        int state;
        bool down;
        bool hover;
    } rows[] = {{"normal", 0, false, false}, {"pressed", 0, true, false}, {"hover", 0, false, true},
                {"grey", 2, false, false},   {"alt", 1, false, false},   {"alt pressed", 1, true, false},
                {"alt hover", 1, false, true}};
    // The list only borrows the buttons: they are children of win, which deletes them when the
    // test ends.
    QList<CGdipButton*> buttons;
    for (const Row& r : rows) {
        auto* b = new CGdipButton(&win);
        b->resize(bs);
        b->LoadNormalImage(normal);
        b->LoadAlternateImage(alt);
        b->SetCaption(QString::fromLatin1(r.name), 0.25f, 8, 20, QStringLiteral("Alt ") + r.name, 2);
        // Only the grey look goes through SetState; states 0 and 1 are written straight into the
        // field, so these rows do not exercise that call.
        if (r.state == 2)
            b->SetState(2);
        else
            b->m_nState = r.state;
        b->setDown(r.down);
        // The flag is set by hand because the button, transparent to the mouse, gets no pointer
        // events to set it.
        b->m_bHover = r.hover;
        b->setAttribute(Qt::WA_TransparentForMouseEvents);   // keep the looks while shown
        // The order of appending decides the place: indices 0 to 3 stand at x 10, 170, 330 and
        // 490, and 4 to 6 begin the second row at 10 again.
        buttons << b;
    }
    // normal set in the first row, the alternates in the second
    for (int i = 0; i < buttons.size(); ++i)
        buttons[i]->move(10 + (i % 4) * (bs.width() + 10), i < 4 ? 20 : 90);

    // CImgButton: 96 x 28 bitmaps as the two user windows use them.
    const QImage bmpNormal = RoundedPicture(QSize(96, 28), QColor(0x9A, 0x32, 0x57), QColor(255, 255, 255, 90), false);
    const QImage bmpPressed = RoundedPicture(QSize(96, 28), QColor(0x6E, 0x20, 0x3D), QColor(255, 255, 255, 90), false);
    const char* names[] = {"&Save", "&Print", "&Close"};
    // One button per look: the first as it is, the second held down, the third disabled. A pitch
    // of 110 leaves 14 pixels between the 96 wide pictures.
    for (int i = 0; i < 3; ++i) {
        auto* b = new CImgButton(&win);
        b->LoadBitmaps(bmpNormal, bmpPressed, bmpNormal);
        b->move(10 + i * 110, 170);
        b->setText(QString::fromLatin1(names[i]));
        // None of the three can take the keyboard focus when the window appears, so a focus look
        // cannot mix into the picture.
        b->setFocusPolicy(Qt::NoFocus);
        if (i == 1)
            b->setDown(true);
        if (i == 2)
            b->setEnabled(false);
        b->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // The pointer is moved towards a far corner before the window is shown, so that it does not
    // rest on a button and change its look.
    QCursor::setPos(1900, 1000);
    win.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&win));
    QApplication::processEvents();
    const QImage shot = win.grab().toImage();
    for (auto* b : buttons)
        EXPECT_TRUE(b->ImagesReady());
    // An unset variable reads as empty, so an ordinary run writes no file; when a path is given, a
    // failed save fails the test.
    const QByteArray out = qgetenv("QUORVEL_BUTTON_GALLERY");
    if (!out.isEmpty()) {
        EXPECT_TRUE(shot.save(QString::fromLocal8Bit(out)));
    }
}
