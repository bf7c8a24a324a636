#pragma once
// A report window in a throw-away program folder, with the office program
// chosen per test: the real soffice (one profile for the whole test run, so
// only the first conversion pays for making it), a stand-in script, or none.
#include "common/Wait.h"
#include "common/TestHome.h"
#include "app/QuorvelApp.h"
#include "app/StartPageDlg.h"
#include "report/ReportDlg.h"
#include "widgets/ImgButton.h"
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>
#include <csignal>
#include <sys/types.h>

namespace report_test {

// Generous: a loaded machine may take long for a cold office.
constexpr int kRealOfficeWaitMs = 240000;

inline QString SharedProfile()
{
    static QTemporaryDir dir(QDir::tempPath() + "/quorvel-office-profile-XXXXXX");
    return dir.path();
}

inline QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool WriteScript(const QString& path, const QByteArray& body)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write("#!/bin/sh\n" + body);
    f.close();
    return f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A stand-in office that speaks the command line: it writes
// <outdir>/<input base>.<format> after `delay` seconds, logs each call, and
// fails for the formats listed in `failFor`.
inline QByteArray StandInOffice(const QString& log, const QString& delay = "0", const QString& failFor = "none")
{
    return QString(
               "fmt=''; out=''; prev=''; last=''\n"
               "for a in \"$@\"; do\n"
               "  case \"$prev\" in --convert-to) fmt=\"$a\";; --outdir) out=\"$a\";; esac\n"
               "  prev=\"$a\"; last=\"$a\"\n"
               "done\n"
               "echo \"$fmt\" >> '%1'\n"
               "sleep %2\n"
               "case \"$fmt\" in %3) echo 'Error: source file could not be loaded'; exit 1;; esac\n"
               "base=$(basename \"$last\"); base=\"${base%.*}\"\n")
               .arg(log, delay, failFor)
               .toUtf8() +
           // what it makes starts like the format's own files (a print queue
           // takes the PDF for one) and names its source
           "printf '%%PDF-1.4\\n%% %s from %s\\n%%%%EOF\\n' \"$fmt\" \"$base\" > \"$out/$base.$fmt\"\n";
}

inline bool ProcessAlive(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) == 0; }

class ReportFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = std::make_unique<TestHome>();
        page = std::make_unique<CStartPageDlg>();
        page->LoadLanguage(2);   // English
        folder = home->file("Guests-Image/Ann");
        QDir().mkpath(folder);
    }
    void TearDown() override
    {
        dlg.reset();
        page.reset();
        home.reset();
    }
    // [report] of Device.ini; `office` "" = the real one.
    void Settings(const QString& office, int timeoutSeconds = 240, bool warm = false,
                  const QString& print = QString())
    {
        QFile f(home->file("Device.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray ini = "[wifi]\nHost=127.0.0.1\n[report]\n";
        if (!office.isEmpty())
            ini += "Office=" + office.toUtf8() + "\n";
        ini += "OfficeProfile=" + SharedProfile().toUtf8() + "\n";
        ini += "ConvertTimeout=" + QByteArray::number(timeoutSeconds) + "\n";
        ini += QByteArray("KeepOfficeRunning=") + (warm ? "1" : "0") + "\n";
        if (!print.isEmpty())
            ini += "Print=" + print.toUtf8() + "\nPrintTimeout=60\n";
        f.write(ini);
    }
    CReportDlg& Open()
    {
        dlg = std::make_unique<CReportDlg>(customer);
        dlg->m_fnPicturePath = [this] { return picture; };
        dlg->m_fnImageFolder = [this] { return folder; };
        dlg->m_showMessage = [this](const QString& t) { messages << t; };
        dlg->m_openDocument = [this](const QString& p) { opened << p; };
        return *dlg;
    }
    void Type(int id, const QString& text)
    {
        QWidget* w = dlg->findChild<QWidget*>(QString::number(id));
        if (auto* e = qobject_cast<QLineEdit*>(w))
            e->setText(text);
        else if (auto* m = qobject_cast<QPlainTextEdit*>(w))
            m->setPlainText(text);
        else
            ADD_FAILURE() << "no edit " << id;
    }
    bool Save(int waitMs)
    {
        QSignalSpy spy(dlg.get(), &CReportDlg::exportFinished);
        dlg->m_btnSave->click();
        return (spy.count() > 0 || spy.wait(waitMs)) && spy.first().first().toBool();
    }
    // Until a save now gets another name than the document `path`
    // (documents are named by the second).
    static bool UntilANewName(const QString& path)
    {
        return WaitFor([&] {
            return CReportDlg::DocumentName(QDateTime::currentDateTime()) != QFileInfo(path).fileName();
        }, 3000);
    }
    QStringList FilesInFolder() const
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    QString WritePicture(const QString& name)
    {
        QImage img(640, 360, QImage::Format_RGB888);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                img.setPixelColor(x, y, QColor((x * 255) / 640, 60 + (y % 40), 160));
        const QString path = QDir(folder).filePath(name);
        EXPECT_TRUE(img.save(path, "BMP"));
        return path;
    }
    QString Lang(const char* key) const { return CQuorvelApp::GetLanguageText(key); }

    std::unique_ptr<TestHome> home;
    std::unique_ptr<CStartPageDlg> page;
    CurrentCustomer customer;   // who the report is for
    std::unique_ptr<CReportDlg> dlg;
    QString folder;
    QString picture;
    QStringList messages;
    QStringList opened;
};

} // namespace report_test
