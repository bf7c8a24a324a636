#pragma once
// Whether a button shows its keyboard focus mark after a focus change: focus
// by the keyboard shows it, any other focus or losing it hides it, and
// coming back from another window (a message box) or a popup keeps it as it
// was.
#include <QFocusEvent>

inline bool KeyboardFocusMark(bool shown, const QFocusEvent& e)
{
    const Qt::FocusReason r = e.reason();
    if (r == Qt::ActiveWindowFocusReason || r == Qt::PopupFocusReason)
        return shown;
    if (e.type() == QEvent::FocusOut)
        return false;
    return r == Qt::TabFocusReason || r == Qt::BacktabFocusReason || r == Qt::ShortcutFocusReason;
}
