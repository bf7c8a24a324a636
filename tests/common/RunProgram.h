#pragma once
// A program of ours run as a real process: its exit code and what it wrote,
// or code -1 when it crashed or did not end within the time.
#include <QByteArray>
#include <QProcess>
#include <QStringList>

struct ProgramRun {
    int code = -1;
    QByteArray out, err;
};

// `p` may carry an environment already.
inline ProgramRun RunProgram(QProcess& p, const QString& program, const QStringList& args, int timeoutMs)
{
    p.start(program, args);
    ProgramRun r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// The command-line companion in the build's program folder.
inline ProgramRun Analyze(const QStringList& args)
{
    QProcess p;
    return RunProgram(p, QStringLiteral(QUORVEL_TEST_ASSETS "/quorvel-analyze"), args, 60000);
}
