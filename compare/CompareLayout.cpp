#include "compare/CompareLayout.h"

CompareLayout ComputeCompareLayout(int S, int F)
{
    CompareLayout L;
    const int left = (3 * S) / 20;
    const int top = (80 * F) / 720;
    const int right = (17 * S) / 20;
    const int bottom = int(S * 400 * 0.7 / 842 + (110 * F) / 720);
    L.window = QRect(left, top, right - left, bottom - top);
    const int w = L.window.width();
    const int h = L.window.height();
    // A child without a frame: the client area is the window.
    const int c = w;

    const int paneTop = (90 * h) / 400;
    const int paneBottom = (380 * h) / 400;
    auto span = [](int x0, int y0, int x1, int y1) { return QRect(x0, y0, x1 - x0, y1 - y0); };
    L.leftPane = span((11 * w) / 842, paneTop, (414 * w) / 842, paneBottom);
    L.rightPane = span((426 * w) / 842, paneTop, (829 * w) / 842, paneBottom);
    L.hint = span((3 * c) / 4, (74 * h) / 400, c, paneTop);
    L.caption = QRect(0, 0, c, (86 * h) / 400);

    const int buttonTop = h - 24;
    const int x = L.rightPane.left();
    L.play = QRect(x, buttonTop, 24, 24);
    L.pause = QRect(x + 30, buttonTop, 24, 24);
    L.stop = QRect(x + 60, buttonTop, 24, 24);
    return L;
}
