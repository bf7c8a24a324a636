// Preloaded into the real program by the smoke test (LD_PRELOAD), never
// linked into it or installed. From inside the program it works the windows
// as an operator would, by their control ids and mouse clicks, and writes
// what it saw, one line a step, to $QUORVEL_SMOKE_LOG:
//   start page -> Customers -> customer window -> Close -> main window
//   (the simulated camera live, its picture moving) -> Close (the program ends).
// A step that does not come within its time ends the program with code 3.
// With $QUORVEL_SMOKE_SHOTS set, each window is saved there as <id>.png.
#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

namespace {

void Log(const QString& line)
{
    QFile f(qEnvironmentVariable("QUORVEL_SMOKE_LOG"));
    if (f.open(QIODevice::Append | QIODevice::Text)) {
        f.write(line.toUtf8() + '\n');
        f.flush();
    }
}

QWidget* Shown(const char* id)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(id) && w->isVisible())
            return w;
    return nullptr;
}

// Pictures differ somewhere and are not one flat colour.
bool Moving(const QImage& a, const QImage& b)
{
    if (a.isNull() || a.size() != b.size() || a == b)
        return false;
    const QImage g = a.convertToFormat(QImage::Format_Grayscale8);
    int lo = 255, hi = 0;
    for (int y = 0; y < g.height(); y += 7)
        for (int x = 0; x < g.width(); x += 7) {
            const int v = g.constScanLine(y)[x];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    return hi - lo > 30;
}

class Driver : public QObject {
public:
    explicit Driver(QObject* parent) : QObject(parent)
    {
        m_step.start();
        m_poll.setInterval(20);
        connect(&m_poll, &QTimer::timeout, this, &Driver::Poll);
        m_poll.start();
    }

private:
    enum class Step { StartPage, CustomerWindow, MainWindow, Live, Done };

    // A click runs the window it opens in a loop of its own: it is made from
    // a timer of its own, so this poll goes on meanwhile.
    void Click(QWidget* window, const char* id, const QString& what)
    {
        auto* button = window->findChild<QAbstractButton*>(QLatin1String(id), Qt::FindDirectChildrenOnly);
        if (!button) {
            Fail("no control " + QString::fromLatin1(id) + " for " + what);
            return;
        }
        Log("click " + what);
        QPointer<QAbstractButton> b(button);
        QTimer::singleShot(0, qApp, [b] {
            if (b)
                QTest::mouseClick(b, Qt::LeftButton);
        });
    }

    static void Shot(QWidget* window)
    {
        const QString dir = qEnvironmentVariable("QUORVEL_SMOKE_SHOTS");
        if (!dir.isEmpty())
            window->grab().save(dir + "/" + window->objectName() + ".png");
    }

    void Next(Step s, const QString& seen)
    {
        Log(seen);
        m_next = s;
        m_step.restart();
    }

    [[noreturn]] void Fail(const QString& why)
    {
        Log("stuck: " + why);
        std::fflush(nullptr);
        ::_exit(3);
    }

    void Poll()
    {
        if (m_step.elapsed() > 30000)
            Fail(QStringLiteral("step %1 did not come").arg(int(m_next)));
        switch (m_next) {
        case Step::StartPage:
            if (QWidget* page = Shown("167")) {
                Shot(page);
                Next(Step::CustomerWindow, "start page");
                Click(page, "1002", "Customers");
            }
            break;
        case Step::CustomerWindow:
            if (QWidget* customers = Shown("233")) {
                Shot(customers);
                Next(Step::MainWindow, "customer window");
                Click(customers, "1009", "Close");
            }
            break;
        case Step::MainWindow:
            if (QWidget* main = Shown("102")) {
                m_main = main;
                Next(Step::Live, "main window");
            }
            break;
        case Step::Live: {
            QWidget* pane = m_main ? m_main->findChild<QWidget*>("1011", Qt::FindDirectChildrenOnly) : nullptr;
            if (!pane || !pane->isVisible())
                break;
            const QImage now = pane->grab().toImage();
            if (!Moving(m_last, now)) {
                m_last = now;
                break;
            }
            Shot(m_main);
            Next(Step::Done, "live picture moving");
            Click(m_main, "1009", "Close");
            break;
        }
        case Step::Done:
            break;   // Close ends the program
        }
    }

    QTimer m_poll;
    QElapsedTimer m_step;
    Step m_next = Step::StartPage;
    QPointer<QWidget> m_main;
    QImage m_last;
};

// Called from the application's constructor; the driver starts with the
// first event loop.
void Start()
{
    QMetaObject::invokeMethod(
        qApp, [] { new Driver(qApp); }, Qt::QueuedConnection);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Start)
