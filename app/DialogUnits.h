#pragma once
// Dialog templates as data: dialog units to pixels with the base units of the
// template's font, rounded as the old MapDialogRect did (MulDiv: half away
// from zero). "MS Shell Dlg" 8 pt has base units 6 x 13, 9 pt 7 x 15.
#include <QRect>
#include <QSize>

struct DialogBase {
    int cx = 6;
    int cy = 13;
};
inline constexpr DialogBase kShellDlg8{6, 13};
inline constexpr DialogBase kShellDlg9{7, 15};

inline int MulDiv(int a, int b, int c)
{
    const long long p = (long long)a * b;
    return int(p >= 0 ? (p + c / 2) / c : -((-p + c / 2) / c));
}
inline int DuX(int du, DialogBase b = kShellDlg8) { return MulDiv(du, b.cx, 4); }
inline int DuY(int du, DialogBase b = kShellDlg8) { return MulDiv(du, b.cy, 8); }
// x, y, width, height in dialog units -> pixel rectangle (corners mapped, as
// MapDialogRect maps left/top/right/bottom).
inline QRect MapDialogRect(int x, int y, int w, int h, DialogBase b = kShellDlg8)
{
    const int l = DuX(x, b), t = DuY(y, b);
    const int r = DuX(x + w, b), bt = DuY(y + h, b);
    return QRect(l, t, r - l, bt - t);
}
inline QSize MapDialogSize(int w, int h, DialogBase b = kShellDlg8) { return QSize(DuX(w, b), DuY(h, b)); }
