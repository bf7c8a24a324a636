#include "report/OfficeConverter.h"
#include "app/Ini.h"
#include "app/QuorvelApp.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {
// A running office is given this long to come up before a conversion goes
// ahead without it.
constexpr int kWarmWaitMs = 20000;
constexpr int kReadyPollMs = 25;

// The smallest document the kept-running office holds open: with it the
// office does not end after the first conversion handed to it.
const char kKeeper[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " office:version=\"1.2\" office:mimetype=\"application/vnd.oasis.opendocument.text\">"
    "<office:body><office:text/></office:body></office:document>\n";
}

OfficeSettings ReadOfficeSettings()
{
    OfficeSettings s;
    IniFile ini;
    ini.Load(CQuorvelApp::ProgramFolder() + "Device.ini");
    const QString r = QStringLiteral("report");
    s.program = ini.Value(r, "Office", s.program);
    s.profile = ini.Value(r, "OfficeProfile", CQuorvelApp::ProgramFolder() + "office-profile");
    bool ok = false;
    const int t = ini.Value(r, "ConvertTimeout", QString()).toInt(&ok);
    if (ok && t > 0)
        s.timeoutMs = t * 1000;
    const int pt = ini.Value(r, "PrintTimeout", QString()).toInt(&ok);
    if (ok && pt > 0)
        s.printTimeoutMs = pt * 1000;
    s.warm = ini.Value(r, "KeepOfficeRunning", "1") != QLatin1String("0");
    s.lp = ini.Value(r, "Print", s.lp);
    return s;
}

QString FindProgram(const QString& program)
{
    if (program.isEmpty())
        return QString();
    if (program.contains(QLatin1Char('/'))) {
        const QFileInfo fi(program);
        return fi.isFile() && fi.isExecutable() ? fi.absoluteFilePath() : QString();
    }
    return QStandardPaths::findExecutable(program);
}

// ------------------------------------------------------------ bounded process

CBoundedProcess::CBoundedProcess(QObject* parent) : QObject(parent)
{
    m_timeout.setSingleShot(true);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Its own process group: a time-out ends the office it spawned as well.
    m_process.setChildProcessModifier([] { ::setsid(); });
    connect(&m_timeout, &QTimer::timeout, this, [this] { Done(ProcessResult::TimedOut); });
    connect(&m_process, &QProcess::finished, this, [this] { Done(ProcessResult::Ok); });
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            Done(ProcessResult::NotFound);
    });
}

CBoundedProcess::~CBoundedProcess()
{
    blockSignals(true);
    Kill();
}

bool CBoundedProcess::Start(const QString& program, const QStringList& args, int timeoutMs)
{
    if (Running() || m_bPending)
        return false;
    m_bPending = true;
    m_process.start(program, args);
    m_pgid = m_process.processId();
    m_timeout.start(timeoutMs);
    return true;
}

bool CBoundedProcess::Running() const { return m_process.state() != QProcess::NotRunning; }
qint64 CBoundedProcess::Pid() const { return m_pgid; }

void CBoundedProcess::Kill()
{
    if (!Running())
        return;
    // The whole group: the office that the started program spawned too.
    if (m_pgid > 0)
        ::kill(pid_t(-m_pgid), SIGKILL);
    m_process.kill();
    m_process.waitForFinished(2000);
}

void CBoundedProcess::Done(ProcessResult::Status status)
{
    if (!m_bPending)
        return;   // already reported
    m_bPending = false;
    m_timeout.stop();
    ProcessResult r;
    r.status = status;
    if (status == ProcessResult::TimedOut) {
        Kill();
    } else if (status == ProcessResult::Ok) {
        r.exitCode = m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
        if (r.exitCode != 0)
            r.status = ProcessResult::Failed;
    }
    r.output = QString::fromLocal8Bit(m_process.readAll()).trimmed();
    m_pgid = 0;
    emit finished(r);
}

// ------------------------------------------------------------------ converter

COfficeConverter::COfficeConverter(const OfficeSettings& s, QObject* parent) : QObject(parent), m_settings(s)
{
    m_readyPoll.setInterval(kReadyPollMs);
    connect(&m_readyPoll, &QTimer::timeout, this, [this] {
        if (WarmReady() || !WarmRunning() || m_waitedForWarm.elapsed() > kWarmWaitMs) {
            m_readyPoll.stop();
            Launch();
        }
    });
}

COfficeConverter::~COfficeConverter()
{
    m_client.reset();
    StopWarm();
}

QString COfficeConverter::ProfileUrl() const
{
    return QUrl::fromLocalFile(QDir(m_settings.profile).absolutePath()).toString(QUrl::FullyEncoded);
}

QString COfficeConverter::KeeperPath() const { return QDir(m_settings.profile).absoluteFilePath("keep.fodt"); }

QStringList COfficeConverter::ConvertArgs(const QString& input, const QString& format, const QString& outDir) const
{
    return {QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--nologo"),
            QStringLiteral("-env:UserInstallation=") + ProfileUrl(), QStringLiteral("--convert-to"), format,
            QStringLiteral("--outdir"), outDir, input};
}

void COfficeConverter::StartWarm()
{
    if (!m_settings.warm || m_bWarmBroken || WarmRunning())
        return;
    const QString program = FindProgram(m_settings.program);
    if (program.isEmpty())
        return;
    QDir().mkpath(m_settings.profile);
    const QString keeper = KeeperPath();
    // A lock left by an office that was ended would read as "ready".
    QFile::remove(QFileInfo(keeper).absolutePath() + "/.~lock." + QFileInfo(keeper).fileName() + "#");
    QFile f(keeper);
    if (!f.exists() && (!f.open(QIODevice::WriteOnly) || f.write(kKeeper) < 0))
        return;
    f.close();
    m_warm = std::make_unique<CBoundedProcess>();
    // It runs as long as the window; the bound only stops a forgotten one.
    // The office's own process outlives the program it was started from, so
    // a small shell waits on our pipe: when this program ends in any way the
    // pipe closes and the shell ends its whole group.
    m_warm->Start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"),
                   QStringLiteral("\"$0\" \"$@\" </dev/null >/dev/null 2>&1 & read -r _; kill -KILL 0"), program,
                   QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--nologo"),
                   QStringLiteral("-env:UserInstallation=") + ProfileUrl(), keeper},
                  24 * 3600 * 1000);
}

void COfficeConverter::StopWarm() { m_warm.reset(); }

bool COfficeConverter::WarmRunning() const { return m_warm && m_warm->Running(); }

bool COfficeConverter::WarmReady() const
{
    // The office marks the document it opened with a lock file beside it.
    const QFileInfo keeper(KeeperPath());
    return WarmRunning() && QFileInfo::exists(keeper.absolutePath() + "/.~lock." + keeper.fileName() + "#");
}

bool COfficeConverter::Convert(const QString& input, const QString& format, const QString& outDir)
{
    if (m_bBusy)
        return false;
    m_bBusy = true;
    m_pendingArgs = ConvertArgs(input, format, outDir);
    QDir().mkpath(m_settings.profile);
    if (WarmRunning() && !WarmReady()) {
        m_waitedForWarm.start();
        m_readyPoll.start();
    } else {
        // Let the caller finish its turn of the event loop first.
        QTimer::singleShot(0, this, &COfficeConverter::Launch);
    }
    return true;
}

void COfficeConverter::Launch()
{
    const QString program = FindProgram(m_settings.program);
    if (program.isEmpty()) {
        m_bBusy = false;
        ProcessResult r;
        r.status = ProcessResult::NotFound;
        emit converted(r);
        return;
    }
    m_client = std::make_unique<CBoundedProcess>();
    connect(m_client.get(), &CBoundedProcess::finished, this, [this](const ProcessResult& r) {
        if (r.status == ProcessResult::TimedOut && WarmRunning()) {
            // The kept-running office may be the one that hangs.
            StopWarm();
            m_bWarmBroken = true;
        }
        m_bBusy = false;
        emit converted(r);
    });
    m_client->Start(program, m_pendingArgs, m_settings.timeoutMs);
}
