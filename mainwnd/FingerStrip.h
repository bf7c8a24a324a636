#pragma once
// The finger strip in the detection window's title band: the eight fingers
// of a nail-fold examination (2 to 5 of the right hand, then of the left),
// the one being examined checked, each with the number of pictures taken of
// it in this examination. Worked by mouse (no focus) and by the keys 1 to 8,
// which the window forwards.
#include "examination/Finger.h"

#include <QWidget>
#include <array>

class QPushButton;

class FingerStrip : public QWidget {
    Q_OBJECT
public:
    explicit FingerStrip(QWidget* parent = nullptr);

    // Shows f as the one examined (None: no button checked); no signal.
    void SetFinger(exam::Finger f);
    exam::Finger Finger() const { return m_finger; }
    // The pictures of f in this examination, shown on its button.
    void SetPictureCount(exam::Finger f, int count);
    int PictureCount(exam::Finger f) const;
    // The button of f, null for a finger the strip does not hold.
    QPushButton* Button(exam::Finger f) const;
    // The texts again (another language pack).
    void ApplyTexts();
    // The width the eight buttons want at height h, and the least they
    // can do with (the codes alone).
    int WidthFor(int h) const;
    int LeastWidth(int h) const;

signals:
    // The operator clicked a finger: the finger now examined (None when the
    // checked one was clicked again).
    void chosen(exam::Finger f);

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void Refresh(int index);
    std::array<QPushButton*, 8> m_buttons{};
    std::array<int, 8> m_counts{};
    exam::Finger m_finger = exam::Finger::None;
};
