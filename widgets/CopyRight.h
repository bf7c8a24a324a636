#pragma once
// Dialog 220: two pictures (bitmaps 221 and 222) and an OK button. Its texts
// are fixed, not taken from the language pack.
#include <QDialog>

class QLabel;

class CCopyRight : public QDialog {
    Q_OBJECT
public:
    static constexpr int IDD = 220;
    explicit CCopyRight(QWidget* parent = nullptr);
    int DoModal() { return exec(); }

    // Pixel sizes of the two pictures.
    static constexpr int kTopWidth = 170, kTopHeight = 47;       // bitmap 221
    static constexpr int kBottomWidth = 319, kBottomHeight = 101; // bitmap 222
};
