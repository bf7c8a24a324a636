#pragma once
// Where the compare window and its controls go, as a pure function of the
// screen width S and the full-screen client height F, so every figure can
// be checked without a screen.
#include <QRect>

struct CompareLayout {
    QRect window;      // in the main window's client coordinates
    QRect leftPane;    // 1016, window client coordinates
    QRect rightPane;   // 1017
    QRect hint;        // 1098
    QRect caption;     // 1097
    QRect play;        // 1099
    QRect pause;       // 1101
    QRect stop;        // 1100
};

CompareLayout ComputeCompareLayout(int screenWidth, int fullScreenHeight);
