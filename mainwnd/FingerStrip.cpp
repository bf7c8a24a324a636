/*
 * Shows one checkable button per examined finger and keeps the chosen finger and the picture
 * counts. m_buttons, m_counts and exam::kExaminedFingers share one index, so their order and
 * length must match. A click toggles m_finger and emits chosen, while SetFinger changes the same
 * state silently. Refresh rebuilds one button from its count, and resizeEvent lays out the row
 * with the same gaps that WidthFor and LeastWidth add up.
 */
#include "mainwnd/FingerStrip.h"

#include "app/QuorvelApp.h"

#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <algorithm>

namespace {
// Returns -1 for a finger outside the strip, None included unless the table holds it; callers test
// for this before indexing.
int IndexOf(exam::Finger f)
{
    for (size_t i = 0; i < exam::kExaminedFingers.size(); ++i)
        if (exam::kExaminedFingers[i] == f)
            return int(i);
    return -1;
}

// Unchecked: the band's dark violet; checked: the accent the window's
// toggles use; a finger already pictured: a lighter rim.
const char* const kStyle =
    "QPushButton { color: white; background-color: rgba(255, 255, 255, 28); border: 1px solid rgba(255, 255, 255, 70);"
    " border-radius: 4px; padding: 0 2px; }"
    "QPushButton[pictured=\"true\"] { border: 1px solid rgb(120, 220, 140); }"
    "QPushButton:checked { color: black; background-color: rgb(253, 200, 60); border: 1px solid white; }"
    "QPushButton:hover { background-color: rgba(255, 255, 255, 60); }"
    "QPushButton:checked:hover { background-color: rgb(255, 215, 100); }";
}  // namespace

FingerStrip::FingerStrip(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("fingerStrip"));
    setStyleSheet(QString::fromLatin1(kStyle));
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        const exam::Finger f = exam::kExaminedFingers[i];
        auto* b = new QPushButton(this);
        b->setObjectName(QStringLiteral("finger") + exam::FingerCode(f));
        b->setCheckable(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, f] {
            m_finger = m_finger == f ? exam::Finger::None : f;
            // The clicked button has already toggled itself; the loop sets all of them from
            // m_finger, so at most one stays checked. setChecked does not emit clicked, so this
            // does not run again.
            for (int k = 0; k < int(m_buttons.size()); ++k)
                m_buttons[k]->setChecked(exam::kExaminedFingers[k] == m_finger);
            emit chosen(m_finger);
        });
        m_buttons[i] = b;
        Refresh(int(i));
    }
}

void FingerStrip::SetFinger(exam::Finger f)
{
    // A finger the strip does not hold is stored as None, which unchecks the whole row.
    m_finger = IndexOf(f) >= 0 ? f : exam::Finger::None;
    for (size_t i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setChecked(exam::kExaminedFingers[i] == m_finger);
}

void FingerStrip::SetPictureCount(exam::Finger f, int count)
{
    const int i = IndexOf(f);
    if (i < 0)
        return;
    m_counts[i] = count;
    Refresh(i);
}

int FingerStrip::PictureCount(exam::Finger f) const
{
    const int i = IndexOf(f);
    return i < 0 ? 0 : m_counts[i];
}

QPushButton* FingerStrip::Button(exam::Finger f) const
{
    const int i = IndexOf(f);
    return i < 0 ? nullptr : m_buttons[i];
}

void FingerStrip::ApplyTexts()
{
    for (int i = 0; i < int(m_buttons.size()); ++i)
        Refresh(i);
}

void FingerStrip::Refresh(int i)
{
    const exam::Finger f = exam::kExaminedFingers[i];
    QPushButton* b = m_buttons[i];
    const QString code = exam::FingerCode(f);
    // "R2" with the pictures taken so far: "R2 ·2".
    b->setText(m_counts[i] > 0 ? code + QStringLiteral(" \u00b7") + QString::number(m_counts[i]) : code);
    const QString name = CQuorvelApp::GetLanguageText(QStringLiteral("IDS_EXAM_FINGER_") + code);
    b->setAccessibleName(name.isEmpty() ? code : name);
    b->setToolTip(QStringLiteral("%1  [%2]").arg(name.isEmpty() ? code : name).arg(i + 1));
    // Qt does not re-evaluate a style sheet's property selectors when a property changes, so the
    // button is polished anew, and only when the count passes between none and some.
    if (b->property("pictured").toBool() != (m_counts[i] > 0)) {
        b->setProperty("pictured", m_counts[i] > 0);
        b->style()->unpolish(b);
        b->style()->polish(b);
    }
}

int FingerStrip::WidthFor(int h) const
{
    const QFontMetrics fm(font());
    const int cell = std::max(h * 3 / 2, fm.horizontalAdvance(QStringLiteral("R2 \u00b788")) + 8);
    // Eight buttons have seven gaps: six of 3 px and one of 8 px between the hands. Cells of 36 px
    // need 288 + 18 + 8 = 314.
    return int(m_buttons.size()) * cell + (int(m_buttons.size()) - 2) * 3 + 8;   // a wider gap between the hands
}

int FingerStrip::LeastWidth(int h) const
{
    const QFontMetrics fm(font());
    const int cell = std::max(h, fm.horizontalAdvance(QStringLiteral("R2")) + 6);
    return int(m_buttons.size()) * cell + (int(m_buttons.size()) - 2) * 3 + 8;
}

void FingerStrip::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    const int n = int(m_buttons.size());
    const int handGap = 8, gap = 3;
    // The reverse of WidthFor: a width of 314 gives (314 - 8 - 18) / 8 = 36. Pixels left over by
    // the division stay free at the right.
    const int cell = std::max(1, (width() - handGap - (n - 2) * gap) / n);
    int x = 0;
    for (int i = 0; i < n; ++i) {
        m_buttons[i]->setGeometry(x, 0, cell, height());
        // The wider gap follows the fourth button, the last of the first hand.
        x += cell + (i == n / 2 - 1 ? handGap : gap);
    }
}
