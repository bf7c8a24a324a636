// Files written by the program: never wider access than the umask gives,
// and always through a random new name beside the target, so a symlink
// planted under any name is never followed and no temporary is left over.
#include "analysis/CalibrationStore.h"
#include "app/Ini.h"
#include "capture/MediaFile.h"
#include "fileio/SafeFile.h"
#include "records/MemberStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t ModeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

struct Writer {
    const char* what;
    const char* name;   // the file it writes in the folder
    std::function<bool(const QString& dir)> write;
};

const Writer kWriters[] = {
    {"a snapshot", "20261221060000.bmp",
     [](const QString& dir) { return media::SaveUnique(dir, "20261221060000", "bmp", QByteArray(100, 'b')).ok; }},
    {"Calibration.ini", "Calibration.ini",
     [](const QString& dir) {
         qa::CalibrationStore s;
         s.Put(qa::CalibrationStore::Make("50X", 1280, 720, 1.5, 1.5, 10, 1700000000));
         return s.Save((dir + "/Calibration.ini").toStdString());
     }},
    {"Setup.ini", "Setup.ini",
     [](const QString& dir) { return ini::WritePrivateProfileString("setup", "language", "1", dir + "/Setup.ini"); }},
    {"the register", "UserData.mdb",
     [](const QString& dir) {
         MemberStore s;
         return s.Open(dir + "/UserData.mdb");
     }},
    {"a file written whole", "any.dat",
     [](const QString& dir) { return fileio::WriteFileAtomically((dir + "/any.dat").toStdString(), "abc"); }},
};

TEST(FileModes, NeverWiderThanTheUmaskNorThroughAPlantedName)
{
    for (const mode_t mask : {mode_t(077), mode_t(027), mode_t(022), mode_t(002)}) {
        const mode_t old = ::umask(mask);
        for (const Writer& w : kWriters) {
            QTemporaryDir dir;
            // whatever a fixed temporary name could be, a symlink waits there
            // for a file outside the folder
            QTemporaryDir outside;
            const QString victim = outside.filePath("victim");
            {
                QFile v(victim);
                ASSERT_TRUE(v.open(QIODevice::WriteOnly));
                v.write("untouched");
            }
            const QString target = dir.filePath(w.name);
            for (const char* suffix : {".tmp", ".new", ".part", "~"})
                ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(target + suffix).constData()), 0);
            ASSERT_TRUE(w.write(dir.path())) << w.what;
            EXPECT_EQ(ModeOf(target), 0666 & ~mask) << w.what << " under umask 0" << std::oct << mask;
            QFile v(victim);
            ASSERT_TRUE(v.open(QIODevice::ReadOnly));
            EXPECT_EQ(v.readAll(), QByteArray("untouched")) << w.what;
            // the file itself and the planted links, nothing more
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 5) << w.what;
        }
        ::umask(old);
    }
}

}  // namespace
