#include "ImgButton.h"
#include "widgets/FocusMark.h"
#include "app/Resources.h"
#include <QFontMetrics>
#include <QFocusEvent>
#include <QPainter>

namespace {
// Single line, an ampersand underlines the next character ("&&" is one '&').
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextShowMnemonic | Qt::TextDontClip;

// The text as shown: mnemonic ampersands removed, "&&" kept as one '&'.
QString Displayed(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
                out += QLatin1Char('&');
                ++i;
            }
            continue;
        }
        out += text[i];
    }
    return out;
}
}

CImgButton::CImgButton(QWidget* parent) : QAbstractButton(parent)
{
    // Reached by Tab and by a click; Space presses it (QAbstractButton).
    setFocusPolicy(Qt::StrongFocus);
}

CImgButton::~CImgButton() = default;

bool CImgButton::LoadBitmaps(int normal, int selected, int focused, int disabled)
{
    const QImage n = res::LoadImage(normal, "BITMAP");
    const QImage s = selected ? res::LoadImage(selected, "BITMAP") : QImage();
    const QImage f = focused ? res::LoadImage(focused, "BITMAP") : QImage();
    const QImage d = disabled ? res::LoadImage(disabled, "BITMAP") : QImage();
    const bool ok = LoadBitmaps(n, s, f, d);
    return ok && (!selected || !s.isNull()) && (!focused || !f.isNull()) && (!disabled || !d.isNull());
}

bool CImgButton::LoadBitmaps(const QImage& normal, const QImage& selected, const QImage& focused,
                             const QImage& disabled)
{
    m_bitmap = normal;
    m_bitmapSel = selected;
    m_bitmapFocus = focused;
    m_bitmapDisabled = disabled;
    if (m_bitmap.isNull())
        return false;
    SizeToContent();
    update();
    return true;
}

void CImgButton::SizeToContent()
{
    if (!m_bitmap.isNull())
        resize(m_bitmap.deviceIndependentSize().toSize());
}

QSize CImgButton::sizeHint() const
{
    return m_bitmap.isNull() ? QSize(96, 28) : m_bitmap.deviceIndependentSize().toSize();
}

const QImage& CImgButton::ChooseBitmap(bool selected, bool focused, bool disabled) const
{
    if (selected && !m_bitmapSel.isNull())
        return m_bitmapSel;
    if (focused && !m_bitmapFocus.isNull())
        return m_bitmapFocus;
    if (disabled && !m_bitmapDisabled.isNull())
        return m_bitmapDisabled;
    return m_bitmap;
}

QString CImgButton::Caption() const
{
    return text().left(259);   // the window text, up to 260 characters with its end
}

QPoint CImgButton::CaptionOrigin(bool selected) const
{
    const QFontMetrics fm(font());
    const QString shown = Displayed(Caption());
    const int w = fm.horizontalAdvance(shown);
    const int h = fm.height();
    const QRect r = rect();
    const int s = selected ? 1 : 0;
    const int left = r.left(), right = r.left() + r.width(), top = r.top(), bottom = r.top() + r.height();
    return QPoint((left + right) / 2 + s - w / 2, (top + bottom) / 2 + s - h / 2);
}

void CImgButton::DrawItem(QPainter& p, bool selected, bool focused, bool disabled)
{
    p.save();
    const QImage& bmp = ChooseBitmap(selected, focused, disabled);
    if (!bmp.isNull())
        p.drawImage(QPoint(0, 0), bmp);   // unscaled, clipped to the button

    const QString caption = Caption();
    if (!caption.isEmpty()) {
        p.setFont(font());
        p.setBackgroundMode(Qt::TransparentMode);
        const QPoint at = CaptionOrigin(selected);
        const QRect box(at, QSize(1, 1));   // TextDontClip: the text keeps its own size
        if (disabled) {
            p.setPen(EmbossLight());
            p.drawText(box.translated(1, 1), kTextFlags, caption);
            p.setPen(EmbossShadow());
            p.drawText(box, kTextFlags, caption);
        } else {
            p.setPen(m_crText);
            p.drawText(box, kTextFlags, caption);
        }
    }
    p.restore();
}

void CImgButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    DrawItem(p, isDown(), hasFocus(), !isEnabled());
    if (ShowsFocusMark())
        DrawFocusFrame(p, rect(), m_crText);
}

void CImgButton::DrawFocusFrame(QPainter& p, const QRect& r, const QColor& color)
{
    // A dotted frame inside the edge, in the caption's colour, so the focus
    // shows on any picture.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setBrush(Qt::NoBrush);
    QPen pen(color, 1, Qt::DotLine);
    p.setPen(pen);
    p.drawRect(r.adjusted(3, 3, -4, -4));
    p.restore();
}

void CImgButton::focusInEvent(QFocusEvent* e)
{
    m_bKeyboardFocus = KeyboardFocusMark(m_bKeyboardFocus, *e);
    QAbstractButton::focusInEvent(e);
    update();
}

void CImgButton::focusOutEvent(QFocusEvent* e)
{
    m_bKeyboardFocus = KeyboardFocusMark(m_bKeyboardFocus, *e);
    QAbstractButton::focusOutEvent(e);
    update();
}
