// Profile-file rules that the language packs, Setup.ini and Device.ini rely on.
#include "app/Ini.h"
#include "common/PipeRescuer.h"
#include "app/QuorvelApp.h"
#include <gtest/gtest.h>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QDir>
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Feeds a named pipe whenever someone opens it for reading within `waitMs`,
// so a reader that blocks is released and reported instead of hanging the run.
}

TEST(Ini, LookupRules)
{
    QTemporaryDir dir;
    const QString file = WriteFile(dir, "a.ini",
        "\xEF\xBB\xBF; comment\r\n"
        "[Setting]\r\n"
        "  IDS_A  =  padded value  \r\n"
        "IDS_Q=\"quoted \"\r\n"
        "IDS_A=second copy\r\n"
        "IDS_EMPTY=\r\n"
        "no equals sign\r\n"
        "[other]\r\n"
        "IDS_B=other section\r\n"
        "[SETTING]\r\n"
        "IDS_C=duplicate section is not read\r\n");
    struct Case { const char* section; const char* key; const char* expect; } cases[] = {
        {"Setting", "IDS_A", "padded value"},
        {"setting", "ids_a", "padded value"},     // names are case-insensitive
        {"Setting", "IDS_Q", "quoted "},          // one pair of quotes goes
        {"Setting", "IDS_EMPTY", ""},
        {"Setting", "IDS_B", "default"},          // other section
        {"other", "IDS_B", "other section"},
        {"Setting", "IDS_C", "default"},
        {"missing", "IDS_A", "default"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ini::GetPrivateProfileString(c.section, c.key, "default", file).toStdString(), c.expect)
            << c.section << "/" << c.key;
    EXPECT_EQ(ini::GetPrivateProfileString("s", "k", "d", dir.filePath("nope.ini")), "d");
}

TEST(Ini, IntegerValues)
{
    QTemporaryDir dir;
    const QString file = WriteFile(dir, "s.ini", "[setup]\nlanguage=2\nword=abc\nlead=3x\nneg=-1\nbig=99999999999\n");
    EXPECT_EQ(ini::GetPrivateProfileInt("setup", "language", 0, file), 2);
    EXPECT_EQ(ini::GetPrivateProfileInt("setup", "word", 7, file), 0);   // not a number reads as 0
    EXPECT_EQ(ini::GetPrivateProfileInt("setup", "lead", 0, file), 3);
    EXPECT_EQ(ini::GetPrivateProfileInt("setup", "neg", 0, file), -1);
    EXPECT_EQ(ini::GetPrivateProfileInt("setup", "big", 0, file), 0x7fffffff);
    EXPECT_EQ(ini::GetPrivateProfileInt("setup", "missing", 5, file), 5);
}

TEST(Ini, WritesKeepTheRestOfTheFile)
{
    QTemporaryDir dir;
    const QString file = WriteFile(dir, "d.ini", "; keep me\n[usb]\nSimulated=0\n\n[wifi]\nHost=127.0.0.1\n");
    ASSERT_TRUE(ini::WritePrivateProfileString("USB", "simulated", "1", file));
    ASSERT_TRUE(ini::WritePrivateProfileString("usb", "ProductIds", "0001", file));
    ASSERT_TRUE(ini::WritePrivateProfileString("new", "k", "v", file));
    EXPECT_EQ(ini::GetPrivateProfileString("usb", "Simulated", "", file), "1");
    EXPECT_EQ(ini::GetPrivateProfileString("usb", "ProductIds", "", file), "0001");
    EXPECT_EQ(ini::GetPrivateProfileString("wifi", "Host", "", file), "127.0.0.1");
    EXPECT_EQ(ini::GetPrivateProfileString("new", "k", "", file), "v");
    QFile f(file);
    f.open(QIODevice::ReadOnly);
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.startsWith("; keep me"));
    // The new key lands inside its section, before the blank line.
    EXPECT_LT(text.indexOf("ProductIds"), text.indexOf("[wifi]"));
    // No temporary file is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
}

TEST(Ini, BadInputIsReadAsFarAsItGoes)
{
    QTemporaryDir dir;
    QByteArray binary;
    for (int i = 0; i < 4096; ++i)
        binary.append(char(i * 37 % 256));
    const QString bin = WriteFile(dir, "bin.ini", binary);
    EXPECT_NO_THROW(ini::GetPrivateProfileString("Setting", "IDS_A", "", bin));

    // Invalid UTF-8 in one value leaves the other values intact.
    const QString bad = WriteFile(dir, "bad.ini", "[Setting]\nIDS_A=ok\xC3\x28 text\nIDS_B=fine\n");
    EXPECT_TRUE(ini::GetPrivateProfileString("Setting", "IDS_A", "", bad).startsWith("ok"));
    EXPECT_EQ(ini::GetPrivateProfileString("Setting", "IDS_B", "", bad), "fine");

    // A NUL ends the value.
    const QString nul = WriteFile(dir, "nul.ini", QByteArray("[Setting]\nIDS_A=before\0after\n", 28));
    EXPECT_EQ(ini::GetPrivateProfileString("Setting", "IDS_A", "", nul), "before");

    // A 100 kB value is cut to what the caller's buffer holds.
    const QString big = WriteFile(dir, "big.ini", "[Setting]\nIDS_A=" + QByteArray(100 * 1024, 'x') + "\nIDS_B=b\n");
    EXPECT_EQ(ini::GetPrivateProfileString("Setting", "IDS_A", "", big).size(), 999);
    EXPECT_EQ(ini::GetPrivateProfileString("Setting", "IDS_B", "", big), "b");
}

TEST(Ini, CutNeverSplitsACharacter)
{
    QTemporaryDir dir;
    // 998 ASCII characters then an emoji (a surrogate pair) across the cut.
    const QString file = WriteFile(dir, "e.ini", "[Setting]\nIDS_A=" + QByteArray(998, 'a') + "\xF0\x9F\x98\x80" + "\n");
    const QString v = ini::GetPrivateProfileString("Setting", "IDS_A", "", file);
    EXPECT_EQ(v.size(), 998);
}

TEST(Ini, UnwritableFolderFails)
{
    // A folder that cannot hold files (its "parent" is a file): the write
    // reports failure and nothing is created.
    QTemporaryDir dir;
    const QString blocker = WriteFile(dir, "blocker", "x");
    EXPECT_FALSE(ini::WritePrivateProfileString("setup", "language", "3", blocker + "/Setup.ini"));
    EXPECT_EQ(QFileInfo(blocker).size(), 1);
}

TEST(LanguageText, BackslashNAndLength)
{
    QTemporaryDir dir;
    const QString file = WriteFile(dir, "p.ini",
        "[Setting]\n"
        "IDS_TWO=first\\nsecond\n"
        "IDS_DOUBLE=a\\\\nb\n"
        "IDS_LONG=" + QByteArray(1200, 'y') + "\n");
    const QString saved = theApp().m_strLanguageFile;
    theApp().m_strLanguageFile = file;
    EXPECT_EQ(CQuorvelApp::GetLanguageText("IDS_TWO"), "first\nsecond");
    EXPECT_EQ(CQuorvelApp::GetLanguageText("IDS_DOUBLE"), "a\\\nb");
    EXPECT_EQ(CQuorvelApp::GetLanguageText("IDS_LONG").size(), 999);
    EXPECT_EQ(CQuorvelApp::GetLanguageText("IDS_MISSING"), "");
    theApp().m_strLanguageFile.clear();
    EXPECT_EQ(CQuorvelApp::GetLanguageText("IDS_TWO"), "");
    theApp().m_strLanguageFile = saved;
}

TEST(LanguageText, APackChangedOnDiskIsReadAgain)
{
    // Texts come from a parsed copy of the pack; a pack rewritten (even to
    // the same size), replaced, or another pack chosen gives its own texts.
    QTemporaryDir dir;
    const QString saved = theApp().m_strLanguageFile;
    const QString file = WriteFile(dir, "p.ini", "[Setting]\nIDS_A=one\n");
    theApp().m_strLanguageFile = file;
    EXPECT_EQ(CQuorvelApp::GetLanguageText("IDS_A"), "one");
    {
        QFile f(file);   // in place: the same file, the same size, a later time
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.write("[Setting]\nIDS_A=two\n");
        f.setFileTime(QFileInfo(file).lastModified().addSecs(5), QFileDevice::FileModificationTime);
    }
    EXPECT_EQ(CQuorvelApp::GetLanguageText("IDS_A"), "two");
    ASSERT_TRUE(QFile::remove(file));
    EXPECT_EQ(CQuorvelApp::GetLanguageText("IDS_A"), "");
    WriteFile(dir, "p.ini", "[Setting]\nIDS_A=three, longer\n");
    EXPECT_EQ(CQuorvelApp::GetLanguageText("IDS_A"), "three, longer");
    theApp().m_strLanguageFile = WriteFile(dir, "q.ini", "[Setting]\nIDS_A=other\n");
    EXPECT_EQ(CQuorvelApp::GetLanguageText("IDS_A"), "other");
    theApp().m_strLanguageFile = saved;
}

TEST(ToAnsi, CutsAtACharacterBoundary)
{
    char buf[8];
    CQuorvelApp::ToAnsi(QStringLiteral("abc"), buf, sizeof buf);
    EXPECT_STREQ(buf, "abc");
    CQuorvelApp::ToAnsi(QStringLiteral("ab中文字"), buf, sizeof buf);   // 2 + 3 + 3 bytes would not fit
    EXPECT_STREQ(buf, "ab\xE4\xB8\xAD");
    CQuorvelApp::ToAnsi(QStringLiteral("x"), buf, 1);
    EXPECT_STREQ(buf, "");
}

TEST(Ini, ARewriteKeepsTheBytesOfTheOtherLines)
{
    QTemporaryDir dir;
    // A comment in a legacy code page, a stray byte in another section's
    // value, a byte-order mark and LF line ends.
    const QByteArray before = "\xEF\xBB\xBF; \xD3\xEF\xD1\xD4\n[setup]\nlanguage=0\n[other]\nk=a\xFFz\n";
    const QString file = WriteFile(dir, "Setup.ini", before);
    ASSERT_TRUE(ini::WritePrivateProfileString("setup", "language", "2", file));
    ASSERT_TRUE(ini::WritePrivateProfileString("other", "n", "new", file));
    EXPECT_EQ(ReadFile(file),
              QByteArray("\xEF\xBB\xBF; \xD3\xEF\xD1\xD4\r\n[setup]\r\nlanguage=2\r\n[other]\r\nk=a\xFFz\r\nn=new\r\n"));
    EXPECT_EQ(ini::GetPrivateProfileInt("setup", "language", 0, file), 2);
}

TEST(Ini, APipeIsNeitherWaitedOnNorReplaced)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("Setup.ini");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    QElapsedTimer t;
    t.start();
    {
        PipeRescuer rescuer(fifo, 2000, "[x]\n");
        EXPECT_EQ(ini::GetPrivateProfileInt("setup", "language", 5, fifo), 5);
        EXPECT_EQ(ini::GetPrivateProfileString("setup", "language", "d", fifo), "d");
        EXPECT_FALSE(rescuer.rescued) << "the reader waited on the pipe";
    }
    {
        PipeRescuer rescuer(fifo, 2000, "[x]\n");
        EXPECT_FALSE(ini::WritePrivateProfileString("setup", "language", "1", fifo));
        EXPECT_FALSE(rescuer.rescued) << "the writer waited on the pipe";
    }
    EXPECT_FALSE(QFileInfo(fifo).isFile()) << "the pipe was replaced by a file";
    EXPECT_LT(t.elapsed(), 1500);
}

TEST(Ini, AFileThatCannotBeReadIsNotReplaced)
{
    // A dangling link where the file should be: nothing is written through
    // it and it stays a link.
    QTemporaryDir dir;
    const QString link = dir.filePath("Setup.ini");
    ASSERT_TRUE(QDir(dir.path()).mkdir("elsewhere"));
    const QString target = dir.filePath("elsewhere/target.ini");
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_FALSE(ini::WritePrivateProfileString("setup", "language", "1", link));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(target));
}
