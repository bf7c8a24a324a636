#pragma once
// The main window's controls by template id, as the tests reach them.
#include "mainwnd/QuorvelDlg.h"
#include "widgets/GdipButton.h"

template <class T = CGdipButton>
T* Ctl(const CQuorvelDlg& dlg, int id)
{
    return qobject_cast<T*>(dlg.Control(id));
}
