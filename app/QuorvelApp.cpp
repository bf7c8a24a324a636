#include "QuorvelApp.h"
#include "Ini.h"
#include "ProgramFolder.h"
#include "StartPageDlg.h"
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::mutex g_folderMutex;
QString g_programFolder;
QString g_assetFolder;
std::function<void(int)> g_terminateHook;
std::function<void()> g_beforeExit;   // UI thread only

void RunBeforeExit()
{
    // Once: whichever way the process ends first.
    if (auto hook = std::exchange(g_beforeExit, nullptr))
        hook();
}

QString WithSlash(QString p)
{
    p = QDir::cleanPath(QDir(p).absolutePath());
    if (!p.endsWith('/'))
        p += '/';
    return p;
}

bool FolderWritable(const QString& dir)
{
    QTemporaryFile probe(dir + ".quorvel-write-probe-XXXXXX");
    return probe.open();
}

QString ExeFolder()
{
    // The whole path of the executable, however long.
    const QString exe = QCoreApplication::applicationFilePath();
    if (!exe.isEmpty())
        return WithSlash(QFileInfo(exe).absolutePath());
    return WithSlash(QDir::currentPath());
}
}

CQuorvelApp& theApp()
{
    static CQuorvelApp app;
    return app;
}

QString CQuorvelApp::ProgramFolder()
{
    std::lock_guard<std::mutex> lock(g_folderMutex);
    if (!g_programFolder.isEmpty())
        return g_programFolder;
    FolderChoice c;
    c.quorvelHome = QString::fromLocal8Bit(qgetenv("QUORVEL_HOME"));
    c.exeFolder = ExeFolder();
    c.xdgDataHome = qEnvironmentVariable("XDG_DATA_HOME");
    c.userHome = QDir::homePath();
    c.layout = DetectAssetLayout(c.exeFolder);
    // only probed where it can matter: an installed program never writes there
    c.exeWritable = c.quorvelHome.isEmpty() && c.layout != AssetLayout::Installed && FolderWritable(c.exeFolder);
    const QString folder = ChooseProgramFolder(c);
    QDir().mkpath(folder);
    g_programFolder = WithSlash(folder);
    return g_programFolder;
}

QString CQuorvelApp::AssetFolder()
{
    const QString prog = ProgramFolder();
    std::lock_guard<std::mutex> lock(g_folderMutex);
    if (!g_assetFolder.isEmpty())
        return g_assetFolder;
    const QString exe = ExeFolder();
    const QStringList candidates = {prog, exe, WithSlash(exe + "../share/quorvel")};
    g_assetFolder = prog;
    for (const QString& c : candidates)
        if (QFileInfo(c + "Language").isDir()) {
            g_assetFolder = c;
            break;
        }
    return g_assetFolder;
}

void CQuorvelApp::ResetProgramFolderForTests()
{
    std::lock_guard<std::mutex> lock(g_folderMutex);
    g_programFolder.clear();
    g_assetFolder.clear();
}

namespace {
// The language pack, read and parsed once and kept while its file stays the
// same one (path, inode, size, modification time): a window asks for tens of
// texts, each was a whole read and parse of the file.
struct PackCache {
    std::mutex mutex;   // guards all below: texts are asked for from any thread
    QString path;
    struct stat seen {};
    bool loaded = false;
    IniFile pack;
};

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size
           && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}
}

QString CQuorvelApp::GetLanguageText(const QString& key)
{
    const QString file = theApp().m_strLanguageFile;
    if (file.isEmpty())
        return QString();
    static PackCache cache;
    QString text;
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        struct stat now {};
        if (::stat(QFile::encodeName(file).constData(), &now) != 0)
            now = {};
        if (!cache.loaded || cache.path != file || !SameFile(cache.seen, now)) {
            cache.pack.Load(file);
            cache.path = file;
            cache.seen = now;
            cache.loaded = true;
        }
        text = ini::ClipToChars(cache.pack.Value(QStringLiteral("Setting"), key, QString()), 999);
    }
    text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    return text;
}

void CQuorvelApp::ToAnsi(const QString& text, char* buffer, int size)
{
    if (!buffer || size <= 0)
        return;
    const QByteArray utf8 = text.toUtf8();
    int n = std::min<int>(utf8.size(), size - 1);
    // Back off to the start of a UTF-8 sequence.
    while (n > 0 && n < utf8.size() && (uchar(utf8[n]) & 0xC0) == 0x80)
        --n;
    memcpy(buffer, utf8.constData(), size_t(n));
    buffer[n] = '\0';
}

void CQuorvelApp::SetTerminateHookForTests(std::function<void(int)> hook)
{
    g_terminateHook = std::move(hook);
}

void CQuorvelApp::SetBeforeExit(std::function<void()> hook)
{
    g_beforeExit = std::move(hook);
}

void CQuorvelApp::TerminateNow(int code)
{
    RunBeforeExit();
    if (g_terminateHook)
        g_terminateHook(code);   // a test hook must not return here
    std::fflush(nullptr);
    ::_exit(code);
}

bool CQuorvelApp::RestartProgram()
{
    return QProcess::startDetached(QCoreApplication::applicationFilePath(), {});
}

QFont CQuorvelApp::MakeTahoma(int pixelHeight, int pixelWidth, bool underline)
{
    QFont f(QStringLiteral("Tahoma"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(std::max(1, pixelHeight));
    f.setWeight(QFont::Normal);
    f.setUnderline(underline);
    if (pixelWidth > 0) {
        // A requested character width: stretch against the font's own average.
        QFont probe = f;
        const int natural = QFontMetrics(probe).averageCharWidth();
        if (natural > 0)
            f.setStretch(std::clamp(pixelWidth * 100 / natural, 1, 4000));
    }
    return f;
}

void CQuorvelApp::SubstituteFonts()
{
    QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                               {QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK SC")});
}

void CQuorvelApp::ResolvePageFonts()
{
    // The language box's font, then the buttons' captions' (as CGdipButton
    // makes it: 35 px high, 12 px wide).
    QFontMetrics(QGuiApplication::font()).height();
    MakeTahoma(35, 12);
}

void CQuorvelApp::CreateSharedFonts()
{
    m_fontTitle = MakeTahoma(34);
    m_fontLarge = MakeTahoma(44);
    m_fontText = MakeTahoma(20);
    m_fontClock = MakeTahoma(30);
    m_fontLink = MakeTahoma(20, 0, true);
}

bool CQuorvelApp::LoadFrameworkTranslations(int index)
{
    static const char* const kLocales[] = {"zh_CN", "zh_TW", "en", "ko", "es"};
    static std::unique_ptr<QTranslator> s_translator;   // UI thread only
    if (s_translator) {
        QCoreApplication::removeTranslator(s_translator.get());
        s_translator.reset();
    }
    if (index < 0 || index >= int(std::size(kLocales)))
        return false;
    const QLocale locale(QString::fromLatin1(kLocales[index]));
    QLocale::setDefault(locale);
    if (!QCoreApplication::instance() || index == 2)
        return index == 2;
    auto t = std::make_unique<QTranslator>();
    if (!t->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    QCoreApplication::installTranslator(t.get());
    s_translator = std::move(t);
    return true;
}

void CQuorvelApp::CreateMediaRoots()
{
    const QString prog = ProgramFolder();
    m_strImageRoot = prog + "Guests-Image";
    m_strVideoRoot = prog + "Guests-Video";
    for (const QString& root : {m_strImageRoot, m_strVideoRoot})
        if (!QFileInfo::exists(root))
            QDir().mkdir(root);
}

int CQuorvelApp::InitInstance()
{
    // Common controls, OLE, ActiveX hosting: Qt widgets need no set-up.
    // The single-instance mutex of the old platform is not needed: a second
    // copy starts normally, which the restart relies on.
    // GDI+: images are drawn by Qt.
    // Profile registry key: the program stores no settings there.
    SubstituteFonts();   // done already by the program's main: this adds nothing then
    CreateMediaRoots();
    int rc = 0;
    {
        CStartPageDlg page;
        page.exec();
    }
    rc = ExitInstance();
    return rc;
}

int CQuorvelApp::ExitInstance()
{
    RunBeforeExit();
    return 0;
}
