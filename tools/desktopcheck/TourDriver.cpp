// Preloaded into the real program (LD_PRELOAD) by the desktop checks, never
// linked into it or installed: it walks the windows by a script and saves
// what each shows, so the windows can be looked at on any screen scale.
//   QUORVEL_TOUR   steps separated by ';':
//     wait ID            until the window named ID is shown
//     click ID CONTROL   clicks control CONTROL (a child's name) of window ID
//     live               until the main window's picture moves
//     shot ID NAME       saves window ID as $QUORVEL_TOUR_SHOTS/NAME.png
//     about              opens the About box from the title band's menu
//     middle ID          presses the middle button on window ID (held 20 s, the copyright box)
//     idle N             lets N polls of 50 ms pass (a picture to arrive)
//     mark NAME          writes $QUORVEL_TOUR_SHOTS/NAME.ready (a script outside looks now)
//     hold               stops here, the program goes on (for a screen reader's dump)
//     quit               ends the program
//   A step that does not come within 30 s ends the program with code 3.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

namespace {

QWidget* Shown(const QString& id)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == id && w->isVisible())
            return w;
    return nullptr;
}

bool Moving(const QImage& a, const QImage& b)
{
    if (a.isNull() || a.size() != b.size() || a == b)
        return false;
    const QImage g = a.convertToFormat(QImage::Format_Grayscale8);
    int lo = 255, hi = 0;
    for (int y = 0; y < g.height(); y += 7)
        for (int x = 0; x < g.width(); x += 7) {
            lo = std::min(lo, int(g.constScanLine(y)[x]));
            hi = std::max(hi, int(g.constScanLine(y)[x]));
        }
    return hi - lo > 30;
}

class Tour : public QObject {
public:
    explicit Tour(QObject* parent) : QObject(parent)
    {
        for (const QString& s : qEnvironmentVariable("QUORVEL_TOUR").split(';', Qt::SkipEmptyParts))
            m_steps << s.simplified().split(' ');
        m_clock.start();
        m_poll.setInterval(50);
        connect(&m_poll, &QTimer::timeout, this, &Tour::Poll);
        m_poll.start();
    }

private:
    [[noreturn]] static void Fail(const QString& why)
    {
        std::fprintf(stderr, "tour stuck: %s\n", qPrintable(why));
        std::fflush(nullptr);
        ::_exit(3);
    }

    void Done()
    {
        ++m_at;
        m_clock.restart();
        m_settle = 6;   // a few polls for the window to lay out and paint
    }

    void Poll()
    {
        if (m_at >= m_steps.size())
            return;
        if (m_settle > 0) {
            --m_settle;
            return;
        }
        const QStringList& s = m_steps[m_at];
        if (m_clock.elapsed() > 30000)
            Fail(s.join(' '));
        const QString& verb = s[0];
        if (verb == "wait" && Shown(s.value(1))) {
            Done();
        } else if (verb == "click") {
            QWidget* w = Shown(s.value(1));
            auto* b = w ? w->findChild<QAbstractButton*>(s.value(2)) : nullptr;
            if (!b)
                return;
            QPointer<QAbstractButton> p(b);
            // A click may run a window in a loop of its own: from a timer of
            // its own, so the tour's poll goes on meanwhile.
            QTimer::singleShot(0, qApp, [p] {
                if (p)
                    QTest::mouseClick(p, Qt::LeftButton);
            });
            Done();
        } else if (verb == "live") {
            QWidget* main = Shown("102");
            QWidget* pane = main ? main->findChild<QWidget*>("1011") : nullptr;
            if (!pane || !pane->isVisible())
                return;
            const QImage now = pane->grab().toImage();
            if (Moving(m_last, now))
                Done();
            m_last = now;
        } else if (verb == "shot") {
            if (QWidget* w = Shown(s.value(1))) {
                w->grab().save(qEnvironmentVariable("QUORVEL_TOUR_SHOTS") + "/" + s.value(2) + ".png");
                Done();
            }
        } else if (verb == "about") {
            QWidget* main = Shown("102");
            QWidget* band = main ? main->findChild<QWidget*>("1007") : nullptr;
            if (!band)
                return;
            // The menu runs its own loop: pick its item from a later timer.
            QTimer::singleShot(300, qApp, [] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible() && !m->actions().isEmpty()) {
                        // chosen as a user does, so the menu's exec() answers with the item
                        m->setActiveAction(m->actions().first());
                        QTest::keyClick(m, Qt::Key_Return);
                    }
            });
            QPointer<QWidget> b(band);
            QTimer::singleShot(0, qApp, [b] {
                if (!b)
                    return;
                const QPoint at = b->rect().center();
                QContextMenuEvent e(QContextMenuEvent::Mouse, b->mapTo(b->window(), at), b->mapToGlobal(at));
                QApplication::sendEvent(b->window(), &e);
            });
            Done();
        } else if (verb == "middle") {
            if (QWidget* w = Shown(s.value(1))) {
                // held, not clicked: a release before the 20 s stops the box
                QTest::mousePress(w, Qt::MiddleButton, {}, QPoint(w->width() / 2, w->height() - 4));
                Done();
            }
        } else if (verb == "mark") {
            QFile f(qEnvironmentVariable("QUORVEL_TOUR_SHOTS") + "/" + s.value(1) + ".ready");
            if (f.open(QIODevice::WriteOnly))
                f.close();
            Done();
        } else if (verb == "idle") {
            Done();
            m_settle = s.value(1).toInt();
        } else if (verb == "hold") {
            m_poll.stop();
        } else if (verb == "quit") {
            std::fflush(nullptr);
            ::_exit(0);
        } else if (verb != "wait") {
            Fail("unknown step " + verb);
        }
    }

    QList<QStringList> m_steps;
    int m_at = 0;
    int m_settle = 0;
    QTimer m_poll;
    QElapsedTimer m_clock;
    QImage m_last;
};

void Start()
{
    QMetaObject::invokeMethod(qApp, [] { new Tour(qApp); }, Qt::QueuedConnection);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Start)
