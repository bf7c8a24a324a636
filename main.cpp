#include "app/MallocArenas.h"
#include "app/QuorvelApp.h"
#include "app/StartPageDlg.h"
#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QFileInfo>
#include <QMetaObject>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <dlfcn.h>
#include <sched.h>
#include <fontconfig/fontconfig.h>
#include <functional>
#include <future>
#include <thread>

namespace {

// The windows behind the start page, in a module of their own. It is loaded
// on a worker thread as soon as the start page is up, so the operator never
// waits for it in practice; a button pressed earlier waits for the load.
class WindowsModule;
WindowsModule& Windows();

class WindowsModule {
public:
    // `loaded` runs on the UI thread once the module is there (not at all when
    // it is missing).
    void StartLoading(std::function<void()> loaded = {})
    {
        if (m_load.valid()) {
            // Already asked for (a button pressed early): Get waits for it.
            if (loaded)
                QMetaObject::invokeMethod(qApp, [loaded] {
                    if (Windows().Available())
                        loaded();
                }, Qt::QueuedConnection);
            return;
        }
        m_load = std::async(std::launch::async, [path = Path(), loaded = std::move(loaded)] {
            Loaded l = Open(path);
            if (l.handle && loaded)
                QMetaObject::invokeMethod(qApp, loaded, Qt::QueuedConnection);
            return l;
        });
    }

    // UI thread: the module is loaded (waits for a load under way).
    bool Available()
    {
        StartLoading();
        return Result().handle != nullptr;
    }

    // UI thread. Null (after telling the operator) when the module is missing.
    template <class Entry> Entry Get(const char* name)
    {
        StartLoading();
        const Loaded& l = Result();
        void* sym = l.handle ? dlsym(l.handle, name) : nullptr;
        if (!sym) {
            QMessageBox::critical(nullptr, QStringLiteral("Quorvel"),
                                  QStringLiteral("Cannot load %1: %2").arg(Path(), l.error));
            return nullptr;
        }
        return reinterpret_cast<Entry>(sym);
    }

private:
    struct Loaded {
        void* handle = nullptr;
        QString error;
    };

    static QString Path()
    {
        // beside the executable (build tree), or in the program's private
        // library folder (installed)
        const QString dir = QCoreApplication::applicationDirPath();
        const QString local = dir + "/quorvel_windows.so";
        return QFileInfo::exists(local) ? local
                                        : dir + "/../" QUORVEL_PRIVATE_LIBDIR "/quorvel_windows.so";
    }

    static Loaded Open(const QString& path)
    {
        Loaded l;
        // RTLD_LOCAL: the module's libraries stay out of the global scope.
        l.handle = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
        if (!l.handle)
            l.error = QString::fromLocal8Bit(dlerror());
        return l;
    }

    const Loaded& Result()
    {
        if (!m_bHave) {
            m_loaded = m_load.get();
            m_bHave = true;
        }
        return m_loaded;
    }

    std::future<Loaded> m_load;
    Loaded m_loaded;
    bool m_bHave = false;
};

WindowsModule& Windows()
{
    static WindowsModule w;
    return w;
}

constexpr char kDesktopId[] = "org.quorvel.quorvel";

// More cores than the UI thread and the display server keep busy at start.
bool CoresToSpare()
{
    cpu_set_t cores;
    return sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 2;
}

void DescribeCommandLine(QCommandLineParser& p)
{
    p.setApplicationDescription(QStringLiteral(
        "The workstation program of a capillary microscope: customer register, live picture,\n"
        "snapshots and clips, measuring, comparing and detection reports.\n"
        "Its files are kept in $QUORVEL_HOME, else in the per-user data folder."));
    p.addHelpOption();
    p.addVersionOption();
}

// --help and --version answer without a display: they are read before the
// window system is reached.
void AnswerWithoutDisplay(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        if (a == "-h" || a == "--help" || a == "-?" || a == "--help-all" || a == "-v" || a == "--version") {
            QCoreApplication app(argc, argv);
            QCoreApplication::setApplicationName(QStringLiteral("quorvel"));
            QCoreApplication::setApplicationVersion(QStringLiteral(QUORVEL_VERSION));
            QCommandLineParser p;
            DescribeCommandLine(p);
            p.process(app);   // prints, then exits
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    LimitMallocArenas();   // before any thread
    AnswerWithoutDisplay(argc, argv);
    // Reading the font configuration and its caches is the first thing the
    // start page's texts need; it runs while the display connection is made.
    // Then, once the application object is there and with cores to spare,
    // the font database is read and the fallbacks of the page's two fonts
    // are found while the page is built and mapped: the UI thread finds them
    // made at its first picture. On two cores that work only takes time from
    // the page and the display server before the map.
    std::promise<void> appMade;
    std::thread fonts([made = appMade.get_future()] {
        FcInit();
        made.wait();
        if (CoresToSpare())
            CQuorvelApp::ResolvePageFonts();
    });
    // The accessibility bridge asks for the session bus as soon as the start
    // page names its first button, before the page is mapped. Connecting it
    // (without a session bus address, a helper process is started to find
    // it) takes longer than the rest of the page: it starts now, alongside
    // the display connection, and the bridge finds it made.
    // Qt takes the first thread that asks for its thread object for the
    // main one: this one asks before the bus thread can.
    QThread::currentThread();
    std::thread bus([] { QDBusConnection::sessionBus(); });
    QApplication qapp(argc, argv);
    CQuorvelApp::SubstituteFonts();   // before a font is resolved on any thread
    appMade.set_value();
    {
        // Qt's own options (-platform ...) are gone by now; anything else is an error.
        QCommandLineParser p;
        DescribeCommandLine(p);
        if (!p.parse(QCoreApplication::arguments())) {
            // process() ends the process: not while the bus is being connected
            // or the fonts are being read
            bus.join();
            fonts.join();
        }
        p.process(qapp);
    }
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    QApplication::setApplicationVersion(QStringLiteral(QUORVEL_VERSION));
    // Compositors match the windows to the desktop entry by this id.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopId));
    // The customer travels as a value: the customer window hands the chosen
    // one to the start page, the start page a copy to the main window.
    CStartPageDlg::s_runUserData = [](CStartPageDlg* page) {
        if (auto run = Windows().Get<int (*)(MemberInfo*)>("QuorvelRunUserData"))
            page->m_bMemberSelected = run(&page->m_curMember);
    };
    CStartPageDlg::s_runMainDlg = [](CStartPageDlg* page) {
        if (auto run = Windows().Get<void (*)(const CurrentCustomer*)>("QuorvelRunMainDlg")) {
            const CurrentCustomer customer{page->m_bMemberSelected == 1, page->m_curMember};
            run(&customer);
        }
    };
    // Loading the module (many libraries to map) would slow the page's
    // first picture down: it begins once that is on screen.
    // The module's background work (the PACS outbox) starts once it is
    // loaded, and stops before the process ends.
    CStartPageDlg::s_afterFirstPaint = [] {
        Windows().StartLoading([] {
            auto start = Windows().Get<void (*)()>("QuorvelStartBackground");
            auto stop = Windows().Get<void (*)()>("QuorvelStopBackground");
            if (!start || !stop)
                return;
            start();
            CQuorvelApp::SetBeforeExit(stop);
        });
    };
    const int rc = theApp().InitInstance();
    bus.join();
    fonts.join();
    return rc;
}
