#pragma once
// Working a modal window a test opens: `inside` runs on the first modal
// window of type T once its exec() is up. From `boundMs` on, every modal
// window still open is rejected, so a window nobody answers never hangs
// the test. Both end with the returned guard: keep it across the exec().
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <memory>

struct ModalGuard {
    QTimer poll, bound;
};

template <class T, class F>
[[nodiscard]] std::unique_ptr<ModalGuard> WhenModal(F inside, int boundMs = 5000)
{
    auto g = std::make_unique<ModalGuard>();
    QTimer* poll = &g->poll;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, inside] {
        if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget())) {
            poll->stop();
            inside(w);
        }
    });
    poll->start(10);
    QObject::connect(&g->bound, &QTimer::timeout, &g->bound, [] {
        if (auto* m = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            m->reject();
    });
    g->bound.start(boundMs);
    return g;
}
