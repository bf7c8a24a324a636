#pragma once
// The windows of this program are not ended by the keyboard: Enter and
// Escape are swallowed by every dialog (start page, customer window, main
// window).
#include <Qt>

inline bool IsDialogEndKey(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}
