// The program's own command line, run as a real process.
#include "common/RunProgram.h"
#include <gtest/gtest.h>
#include <QProcess>
#include <QProcessEnvironment>

namespace {
ProgramRun Quorvel(const QStringList& args, bool display)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!display) {
        // no window system at all: --help and --version must not need one
        for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(var));
    }
    p.setProcessEnvironment(env);
    return RunProgram(p, QStringLiteral(QUORVEL_TEST_ASSETS "/quorvel"), args, 30000);
}
}

TEST(CommandLine, HelpAndVersionPrintAndExitWithoutADisplay)
{
    struct Case { QStringList args; const char* starts; const char* contains; } cases[] = {
        {{"--help"}, "Usage: ", "--version"},
        {{"-h"}, "Usage: ", "capillary microscope"},
        {{"--version"}, "quorvel 1.", ""},
        {{"-v"}, "quorvel 1.", ""},
    };
    for (const Case& c : cases) {
        const ProgramRun r = Quorvel(c.args, false);
        SCOPED_TRACE(c.args.join(' ').toStdString());
        EXPECT_EQ(r.code, 0) << r.err.constData();
        EXPECT_TRUE(r.out.startsWith(c.starts)) << r.out.constData();
        EXPECT_TRUE(r.out.contains(c.contains)) << r.out.constData();
    }
}

TEST(CommandLine, AnUnknownOptionIsRefusedBeforeAnyWindow)
{
    const ProgramRun r = Quorvel({"--frobnicate"}, true);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("frobnicate")) << r.err.constData();
    EXPECT_TRUE(r.out.isEmpty());
}
