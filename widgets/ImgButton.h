#pragma once
// Bitmap button with a caption of its own colour (CImgButton): one
// of four bitmaps (normal, selected, focused, disabled; the framework bitmap
// button's rules) with the button's text centred over it. The report window
// and the customer window use bitmaps 243 (normal, focused) and 244
// (selected) and white captions.
#include <QAbstractButton>
#include <QColor>
#include <QImage>

class QPainter;

class CImgButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CImgButton(QWidget* parent = nullptr);
    ~CImgButton() override;

    // Bitmap ids through res::LoadImage(id, "BITMAP"); 0 = none. Replaces all
    // four. False when the normal bitmap or any other one asked for is
    // missing. The button is sized to the normal bitmap (SizeToContent), as
    // both windows set it up.
    bool LoadBitmaps(int normal, int selected = 0, int focused = 0, int disabled = 0);
    // The same with pictures the caller drew; a null image = none.
    bool LoadBitmaps(const QImage& normal, const QImage& selected = QImage(),
                     const QImage& focused = QImage(), const QImage& disabled = QImage());
    // Resizes the button to the normal bitmap (top-left corner kept).
    void SizeToContent();

    // The caption colour; white until set. No repaint.
    void SetCaptionColor(const QColor& color) { m_crText = color; }
    QColor CaptionColor() const { return m_crText; }

    // The bitmap a paint in that state shows (null when none is loaded).
    const QImage& ChooseBitmap(bool selected, bool focused, bool disabled) const;

    // The colours of the embossed (disabled) caption: a light copy one pixel
    // right and down under the grey text, as the system draws it.
    static QColor EmbossLight() { return QColor(255, 255, 255); }
    static QColor EmbossShadow() { return QColor(160, 160, 160); }

    // The owner-draw step for an explicit item state.
    void DrawItem(QPainter& p, bool selected, bool focused, bool disabled);
    // Top-left corner of the caption in that state.
    QPoint CaptionOrigin(bool selected) const;

    QSize sizeHint() const override;

    // The keyboard focus mark the image buttons share: a dotted frame just
    // inside `r`.
    static void DrawFocusFrame(QPainter& p, const QRect& r, const QColor& color);

    QImage m_bitmap;          // normal
    QImage m_bitmapSel;       // selected (pressed)
    QImage m_bitmapFocus;     // focused
    QImage m_bitmapDisabled;  // disabled

    // The focus mark shows once the focus came by the keyboard (Tab), as
    // the system shows keyboard cues; a click gives focus without the mark.
    bool ShowsFocusMark() const { return hasFocus() && m_bKeyboardFocus; }

protected:
    void paintEvent(QPaintEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;

private:
    bool m_bKeyboardFocus = false;   // UI thread only
    QString Caption() const;
    QColor m_crText = QColor(255, 255, 255);
};
