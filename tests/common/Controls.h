#pragma once
// A window's control by its control id, the object name each window gives
// its controls (what a test knows of a template).
#include <QString>
#include <QWidget>

template <class T = QWidget, class Window>
T* ControlOf(const Window& window, int id)
{
    return window->template findChild<T*>(QString::number(id), Qt::FindDirectChildrenOnly);
}
