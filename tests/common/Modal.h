#pragma once
// Working a modal window (or a popup menu) a test opens: `inside` runs on
// the first one of type T once its exec() is up. From `boundMs` on, every
// modal window and popup still open is closed, so one nobody answers never
// hangs the test. Both end with the returned guard: keep it across the exec().
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <memory>

struct ModalGuard {
    QTimer poll, bound;
};

namespace modal_detail {
template <class T, class F>
std::unique_ptr<ModalGuard> When(F inside, QWidget* (*find)(), int boundMs)
{
    auto g = std::make_unique<ModalGuard>();
    QTimer* poll = &g->poll;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, inside, find] {
        if (auto* w = qobject_cast<T*>(find())) {
            poll->stop();
            inside(w);
        }
    });
    poll->start(10);
    QObject::connect(&g->bound, &QTimer::timeout, &g->bound, [] {
        if (QWidget* p = QApplication::activePopupWidget())
            p->close();
        else if (auto* m = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            m->reject();
    });
    g->bound.start(boundMs);
    return g;
}
}  // namespace modal_detail

template <class T, class F>
[[nodiscard]] std::unique_ptr<ModalGuard> WhenModal(F inside, int boundMs = 5000)
{
    return modal_detail::When<T>(inside, &QApplication::activeModalWidget, boundMs);
}

template <class T, class F>
[[nodiscard]] std::unique_ptr<ModalGuard> WhenPopup(F inside, int boundMs = 5000)
{
    return modal_detail::When<T>(inside, &QApplication::activePopupWidget, boundMs);
}
