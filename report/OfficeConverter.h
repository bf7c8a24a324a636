#pragma once
// The office program as a converter: "soffice --headless --convert-to" with
// a profile of this program's own, one conversion at a time, each bounded in
// time, never waited for on the UI thread. While a report window is open a
// headless office can be kept running ("warm"): a conversion started with
// the same profile is then handed to it and takes a fraction of a cold start;
// when it is gone the same command simply starts an office of its own.
#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>

// Device.ini [report]; a missing key means the value below.
struct OfficeSettings {
    QString program = QStringLiteral("soffice");   // Office=      name on PATH or a path
    QString profile;                               // OfficeProfile= (default <program folder>office-profile)
    int timeoutMs = 120000;                        // ConvertTimeout= seconds
    bool warm = true;                              // KeepOfficeRunning=1
    QString lp = QStringLiteral("lp");             // Print=       the print command
    int printTimeoutMs = 30000;                    // PrintTimeout= seconds
};
OfficeSettings ReadOfficeSettings();
// The program's absolute path, "" when it cannot be found or run.
QString FindProgram(const QString& program);

struct ProcessResult {
    enum Status { Ok, NotFound, Failed, TimedOut };
    Status status = Failed;
    int exitCode = -1;
    QString output;   // what it wrote (stdout and stderr), trimmed
};

// One child in a process group of its own, so that a time-out or a window
// that goes away ends everything it started; bounded by a timer, never
// waited for.
class CBoundedProcess : public QObject {
    Q_OBJECT
public:
    explicit CBoundedProcess(QObject* parent = nullptr);
    ~CBoundedProcess() override;
    // False (and no signal) when it is already running.
    bool Start(const QString& program, const QStringList& args, int timeoutMs);
    bool Running() const;
    qint64 Pid() const;
    void Kill();   // the whole group
signals:
    void finished(const ProcessResult& r);
private:
    void Done(ProcessResult::Status status);
    QProcess m_process;
    QTimer m_timeout;
    qint64 m_pgid = 0;        // UI thread only
    bool m_bPending = false;  // started and not yet reported
};

class COfficeConverter : public QObject {
    Q_OBJECT
public:
    explicit COfficeConverter(const OfficeSettings& s, QObject* parent = nullptr);
    ~COfficeConverter() override;

    const OfficeSettings& Settings() const { return m_settings; }
    bool Installed() const { return !FindProgram(m_settings.program).isEmpty(); }

    // The kept-running office (nothing when switched off or not installed).
    void StartWarm();
    void StopWarm();
    bool WarmRunning() const;
    bool WarmReady() const;
    qint64 WarmPid() const { return m_warm ? m_warm->Pid() : 0; }   // its process group

    // Converts `input` into `format` ("doc", "pdf") in `outDir`; the result
    // comes with converted(). False when one runs already.
    bool Convert(const QString& input, const QString& format, const QString& outDir);
    bool Busy() const { return m_bBusy; }
    // The command line of one cold conversion (the benchmark's floor).
    QStringList ConvertArgs(const QString& input, const QString& format, const QString& outDir) const;
signals:
    void converted(const ProcessResult& r);

private:
    QString ProfileUrl() const;
    QString KeeperPath() const;
    void Launch();

    OfficeSettings m_settings;
    std::unique_ptr<CBoundedProcess> m_warm;
    std::unique_ptr<CBoundedProcess> m_client;
    QTimer m_readyPoll;
    QElapsedTimer m_waitedForWarm;
    bool m_bBusy = false;
    bool m_bWarmBroken = false;   // it hung once: not started again in this window
    QStringList m_pendingArgs;
};
