// quorvel-analyze record: the customer's record as one JSON object, run as
// a real process on a register the test fills.
#include "common/RunProgram.h"
#include "RegisterFixture.h"
#include "examination/ExaminationStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace exam;


class RecordCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(regfix::MakeOldRegister(path, {{"0001", "Anna Berg"}, {"0005", "María-José Éléonore Pérez Sanz"}}));
    }
    // Two visits of customer 0005: pictures and a clip by finger, findings,
    // a report and a conclusion in the second.
    void Fill()
    {
        ExaminationStore s;
        ASSERT_TRUE(s.Open(path));
        Examination first, second;
        ASSERT_TRUE(s.StartOrContinue({"0005", QDateTime(QDate(2026, 6, 1), QTime(10, 0)), "Op A", "Clínica Norte",
                                       "cam", {1280, 720}, "200X", "cal-1", {Answer::Yes, Answer::No, Answer::NotAsked}},
                                      &first));
        ASSERT_TRUE(s.StartOrContinue({"0005", QDateTime(QDate(2026, 12, 21), QTime(9, 0)), "Op B", "Clínica Sur",
                                       "cam", {640, 480}, "50X", "cal-2", {}},
                                      &second));
        auto add = [&](qint64 exam, MediaKind k, Finger f, const char* file, double um) {
            MediaRecord m{0, exam, k, f, file, QDateTime(QDate(2026, 12, 21), QTime(9, 5)), {1280, 720}, um, um, "cal-1"};
            ASSERT_TRUE(s.AddMedia(m)) << s.Error().toStdString();
        };
        add(first.id, MediaKind::Picture, Finger::R2, "20260601100500.bmp", 0.5);
        add(second.id, MediaKind::Picture, Finger::L5, "20261221090600.bmp", 0.5);
        add(second.id, MediaKind::Picture, Finger::R2, "20261221090500.bmp", 0.52);
        add(second.id, MediaKind::Clip, Finger::R2, "261221-0905.avi", 0.52);
        add(second.id, MediaKind::Picture, Finger::None, "20261221091000.bmp", 0.52);
        add(second.id, MediaKind::Report, Finger::None, "20261221-091500.doc", 0);
        Finding f;
        f.finger = Finger::R2;
        f.densityPerMm = 7.25;
        f.normal = 6;
        f.giant = 1;
        f.avascular = true;
        ASSERT_TRUE(s.PutFinding(second.id, f));
        ASSERT_TRUE(s.SetConclusion(second.id, "abnormal", "active", "see again"));
    }
    QTemporaryDir tmp;
    QString path = tmp.path() + "/UserData.mdb";
};

TEST_F(RecordCli, PrintsTheCustomerAndEachExaminationByFinger)
{
    Fill();
    const ProgramRun r = Analyze({"record", "--register", path, "--customer", "5"});
    ASSERT_EQ(r.code, 0) << r.err.constData();
    QJsonParseError pe;
    const QJsonObject o = QJsonDocument::fromJson(r.out, &pe).object();
    ASSERT_EQ(pe.error, QJsonParseError::NoError) << r.out.constData();
    EXPECT_EQ(o.keys(), (QStringList{"customer", "examinations"}));
    const QJsonObject c = o["customer"].toObject();
    EXPECT_EQ(c["number"].toString(), "0005");
    EXPECT_EQ(c["name"].toString(), "María-José Éléonore Pérez Sanz");
    EXPECT_EQ(c["birthday"].toString(), "1986/04/02");
    EXPECT_EQ(c["sex"].toString(), "female");
    const QJsonArray ex = o["examinations"].toArray();
    ASSERT_EQ(ex.size(), 2);
    const QJsonObject first = ex[0].toObject(), second = ex[1].toObject();
    EXPECT_EQ(first["start"].toString(), "2026-06-01T10:00:00");
    EXPECT_EQ(first["operator"].toString(), "Op A");
    EXPECT_EQ(first["institution"].toString(), "Clínica Norte");
    EXPECT_EQ(first["checklist"].toObject()["acclimatised"].toString(), "yes");
    EXPECT_EQ(first["checklist"].toObject()["no_smoking_caffeine"].toString(), "no");
    EXPECT_EQ(first["checklist"].toObject()["no_manicure"].toString(), "not asked");
    EXPECT_TRUE(first["conclusion"].isNull());
    EXPECT_TRUE(first["uid"].toString().startsWith("2.25."));
    EXPECT_EQ(second["checklist"].toObject()["acclimatised"].toString(), "not asked");

    const QJsonArray fingers = second["fingers"].toArray();
    ASSERT_EQ(fingers.size(), 3);   // R2, L5, then the pictures without a finger
    const QJsonObject r2 = fingers[0].toObject();
    EXPECT_EQ(r2["finger"].toString(), "R2");
    const QJsonArray pics = r2["pictures"].toArray();
    ASSERT_EQ(pics.size(), 1);
    EXPECT_EQ(pics[0].toObject()["path"].toString(),
              "Guests-Image/0005 María-José Éléonore Pérez Sanz/20261221090500.bmp");
    EXPECT_DOUBLE_EQ(pics[0].toObject()["um_per_px_x"].toDouble(), 0.52);
    EXPECT_EQ(pics[0].toObject()["calibration"].toString(), "cal-1");
    EXPECT_EQ(r2["clips"].toArray()[0].toObject()["path"].toString(),
              "Guests-Video/0005 María-José Éléonore Pérez Sanz/261221-0905.avi");
    const QJsonObject fr = r2["findings"].toObject();
    EXPECT_DOUBLE_EQ(fr["density_per_mm"].toDouble(), 7.25);
    EXPECT_EQ(fr["normal"].toInt(), 6);
    EXPECT_EQ(fr["giant"].toInt(), 1);
    EXPECT_TRUE(fr["avascular"].toBool());
    EXPECT_EQ(fingers[1].toObject()["finger"].toString(), "L5");
    EXPECT_TRUE(fingers[1].toObject()["findings"].isNull());
    EXPECT_TRUE(fingers[2].toObject()["finger"].isNull());
    EXPECT_EQ(second["reports"].toArray()[0].toString(),
              "Guests-Image/0005 María-José Éléonore Pérez Sanz/20261221-091500.doc");
    EXPECT_EQ(second["conclusion"].toObject()["verdict"].toString(), "abnormal");
    EXPECT_EQ(second["conclusion"].toObject()["pattern"].toString(), "active");

    // A customer without examinations, on a register never upgraded: read
    // only, so the old file stays old.
    ASSERT_TRUE(regfix::MakeOldRegister(path, {{"0001", "Anna Berg"}}));
    const ProgramRun plain = Analyze({"record", "--register", path, "--customer", "0001"});
    ASSERT_EQ(plain.code, 0) << plain.err.constData();
    EXPECT_EQ(QJsonDocument::fromJson(plain.out).object()["examinations"].toArray().size(), 0);
    EXPECT_EQ(regfix::Query(path, "PRAGMA user_version"), "0");
}

TEST_F(RecordCli, BadFilesAndUnknownCustomersExitTwoWithOneLine)
{
    const QString text = tmp.path() + "/notes.txt", empty = tmp.path() + "/empty.mdb",
                  foreign = tmp.path() + "/other.db";
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("this is not a database, only some text long enough to be read as a header.....\n");
    }
    QFile(empty).open(QIODevice::WriteOnly);
    ASSERT_TRUE(regfix::Exec(foreign, "CREATE TABLE notes (x)"));
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{"record", "--register", text, "--customer", "1"}, "not a customer register"},
        {{"record", "--register", empty, "--customer", "1"}, "not a customer register"},
        {{"record", "--register", foreign, "--customer", "1"}, "not a customer register"},
        {{"record", "--register", tmp.path() + "/missing.mdb", "--customer", "1"}, "no such file"},
        {{"record", "--register", tmp.path(), "--customer", "1"}, "no such file"},
        {{"record", "--register", path, "--customer", "42"}, "no customer with the number 0042"},
        {{"record", "--register", path, "--customer", "Anna"}, "no customer with the number Anna"},
        {{"record", "--register", path}, "usage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ProgramRun r = Analyze(c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.constData();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.constData();
    }
    EXPECT_EQ(QFile(empty).size(), 0);   // never written to
}

}  // namespace
