// The PACS in the detection window: a line at the foot of the title band
// with how many objects wait and the last error, kept current from the
// sender thread, and the connection test offered by the title band's menu,
// its answer in the operator's language. Against the real Orthanc.
#include "../dicom/DicomTestUtil.h"
#include "common/DeviceIni.h"
#include "common/LoopbackPort.h"
#include "common/TestHome.h"
#include "common/Wait.h"
#include "app/QuorvelApp.h"
#include "app/StartPageDlg.h"
#include "dicom/DicomOutbox.h"
#include "dicom/DicomService.h"
#include "dicom/testing/OrthancProcess.h"
#include "mainwnd/DicomNotice.h"
#include "mainwnd/QuorvelDlg.h"

#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct Terminated {
    int code;
};

class PacsNotice : public ::testing::Test {
protected:
    void SetUp() override
    {
        theApp().CreateMediaRoots();
        CQuorvelApp::SetTerminateHookForTests([](int code) { throw Terminated{code}; });
    }
    void TearDown() override
    {
        DicomService::ResetForTests();
        CQuorvelApp::SetTerminateHookForTests({});
    }
    // Device.ini with the PACS at `port` (0: none), then the service started as the start page does.
    void Settings(int port, const QString& aet = "TESTPACS")
    {
        WriteDeviceIni(home, false);
        if (port) {
            QFile f(home.file("Device.ini"));
            ASSERT_TRUE(f.open(QIODevice::Append));
            f.write(QString("[dicom]\nStoreHost=127.0.0.1\nStorePort=%1\nStoreAET=%2\nTimeout=2\n")
                        .arg(port).arg(aet).toUtf8());
        }
        DicomService::ResetForTests();
        DicomService& s = DicomService::Instance();
        if (s.StoreEnabled())
            s.Start();
    }
    void Waiting(int count)
    {
        for (int i = 0; i < count; ++i) {
            const DicomPatient p{"NOTICE-1", "Waiting^One", QDate(), 0};
            const DicomExamination e{"notice", "", "", QDateTime::currentDateTime(), "", "", ""};
            auto ff = dicom::MakePictureObject(p, e, TestSource(), TestPicture(640, 480, 0));
            ASSERT_TRUE(ff && DicomOutbox::WriteObject(home.file("DicomOutbox/"), *ff));
        }
    }
    // The pack's text before its first placeholder.
    static QString Lead(const char* key) { return CQuorvelApp::GetLanguageText(key).section('%', 0, 0); }

    TestHome home;
};

TEST_F(PacsNotice, NoneWithoutAPacs)
{
    Settings(0);
    CQuorvelDlg dlg;
    dlg.show();
    EXPECT_EQ(dlg.PacsNotice(), nullptr);
    EXPECT_EQ(dlg.findChild<DicomNotice*>(), nullptr);
}

// Objects wait while the PACS is down: the line counts them and names the
// error; once the PACS answers they go and the line says all is sent.
TEST_F(PacsNotice, CountsTheWaitingAndNamesTheLastError)
{
    QTemporaryDir dir;
    OrthancProcess pacs(dir.path());
    ASSERT_TRUE(pacs.Start()) << pacs.Error().toStdString();
    HeldLoopbackPort nobody;
    Waiting(3);
    Settings(nobody.port());
    CStartPageDlg page;   // the pack
    CQuorvelDlg dlg;
    dlg.show();
    DicomNotice* notice = dlg.PacsNotice();
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->isHidden());
    const QString waiting = CQuorvelApp::GetLanguageText("IDS_DICOM_WAITING").replace("%d", "3");
    EXPECT_TRUE(WaitFor([&] {
        return notice->text().startsWith(waiting) && notice->text().contains(Lead("IDS_DICOM_LAST_ERROR"));
    })) << notice->text().toStdString();
    // Small and in the title band, under the customer's name.
    const QRect band = dlg.Control(1007)->geometry();
    EXPECT_TRUE(band.contains(notice->geometry())) << notice->geometry().y() << " " << band.bottom();
    EXPECT_LE(notice->height(), band.height() / 2);

    // The same outbox against the real PACS (a window of the next start).
    Settings(pacs.DicomPort());
    CQuorvelDlg next;
    next.show();
    EXPECT_TRUE(WaitFor([&] { return next.PacsNotice()->text() == CQuorvelApp::GetLanguageText("IDS_DICOM_ALL_SENT"); }))
        << next.PacsNotice()->text().toStdString();
    EXPECT_EQ(pacs.InstancesOf("NOTICE-1").size(), 3);
}

// The connection test answers in a box that leaves the window working, in
// each of the five languages, for a PACS that answers and one that does not.
TEST_F(PacsNotice, ConnectionTestAnswersInEveryLanguage)
{
    QTemporaryDir dir;
    OrthancProcess pacs(dir.path());
    ASSERT_TRUE(pacs.Start()) << pacs.Error().toStdString();
    HeldLoopbackPort nobody;
    struct Case {
        const char* what;
        int port;
        bool ok;
    } cases[] = {{"PACS up", pacs.DicomPort(), true}, {"nothing listens", nobody.port(), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings(c.port);
        CStartPageDlg page;
        CQuorvelDlg dlg;
        dlg.show();
        DicomNotice* notice = dlg.PacsNotice();
        ASSERT_NE(notice, nullptr);
        for (int pack = 0; pack < CStartPageDlg::kLanguageCount; ++pack) {
            SCOPED_TRACE(pack);
            page.LoadLanguage(pack);
            notice->TestConnection();
            EXPECT_EQ(notice->text(), CQuorvelApp::GetLanguageText("IDS_DICOM_TESTING"));
            ASSERT_TRUE(WaitFor([&] { return notice->ResultBox() != nullptr; }));
            QMessageBox* box = notice->ResultBox();
            EXPECT_FALSE(box->isModal());
            const QString expected = c.ok ? CQuorvelApp::GetLanguageText("IDS_DICOM_TEST_OK")
                                          : Lead("IDS_DICOM_TEST_FAILED");
            EXPECT_FALSE(expected.isEmpty());
            EXPECT_TRUE(box->text().startsWith(expected)) << box->text().toStdString();
            EXPECT_EQ(box->icon(), c.ok ? QMessageBox::Information : QMessageBox::Warning);
            EXPECT_NE(notice->text(), CQuorvelApp::GetLanguageText("IDS_DICOM_TESTING"));
            box->close();
            ASSERT_TRUE(WaitFor([&] { return notice->ResultBox() == nullptr; }));
        }
    }
}

}  // namespace
