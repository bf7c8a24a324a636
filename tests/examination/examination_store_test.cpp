// Examinations, their files by finger, findings and the history, on a real
// register file.
#include "RegisterFixture.h"
#include "examination/ExaminationStore.h"
#include "examination/Finger.h"
#include "examination/FollowUp.h"
#include "records/MemberStore.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace exam;

ExaminationStart At(const QString& customer, const QDateTime& when)
{
    ExaminationStart s;
    s.customer = customer;
    s.when = when;
    return s;
}

Finding Of(Finger f)
{
    Finding x;
    x.finger = f;
    return x;
}

TEST(Finger, CodesAndKeys)
{
    const struct {
        int key;
        const char* code;
    } keys[] = {{1, "R2"}, {4, "R5"}, {5, "L2"}, {8, "L5"}, {0, ""}, {9, ""}, {-1, ""}};
    for (const auto& k : keys) {
        EXPECT_EQ(FingerCode(FingerForKey(k.key)), k.code) << k.key;
        if (*k.code) {
            EXPECT_EQ(FingerFromCode(QString(k.code)), FingerForKey(k.key));
        }
    }
    EXPECT_EQ(FingerCode(Finger::R1), "R1");
    EXPECT_EQ(FingerCode(Finger::L1), "L1");
    for (const char* bad : {"", "R", "R0", "R6", "X2", "r2", "R22"})
        EXPECT_EQ(FingerFromCode(QString(bad)), Finger::None) << bad;
}

class Record : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(regfix::MakeOldRegister(path, {{"0001", "Anna Berg"}, {"0002", "Bo"}}));
        ASSERT_TRUE(store.Open(path)) << store.Error().toStdString();
    }
    Examination Start(const QString& customer, const QDateTime& when)
    {
        ExaminationStart s;
        s.customer = customer;
        s.when = when;
        s.op = "Dr. Ruiz";
        s.institution = "Clínica Norte";
        s.camera = "usb#vid_0000&pid_3d21";
        s.capture = {1280, 720};
        s.magnification = "200X";
        s.calibration = "200X-1280x720-20261220-120500";
        s.checklist = {Answer::Yes, Answer::No, Answer::NotAsked};
        Examination e;
        EXPECT_TRUE(store.StartOrContinue(s, &e)) << store.Error().toStdString();
        return e;
    }
    void Add(qint64 exam, MediaKind kind, Finger f, const QString& file)
    {
        MediaRecord m;
        m.examination = exam;
        m.kind = kind;
        m.finger = f;
        m.file = file;
        m.taken = QDateTime(QDate(2026, 12, 21), QTime(9, 30));
        m.size = {1280, 720};
        m.umPerPxX = 0.52;
        m.umPerPxY = 0.53;
        m.calibration = "cal-1";
        ASSERT_TRUE(store.AddMedia(m)) << store.Error().toStdString();
        EXPECT_GT(m.id, 0);
    }
    QTemporaryDir tmp;
    QString path = tmp.path() + "/UserData.mdb";
    ExaminationStore store;
};

TEST_F(Record, TheSameDayContinuesAnotherDayStartsANewExamination)
{
    const QDateTime morning(QDate(2026, 12, 21), QTime(9, 0));
    const Examination a = Start("0001", morning);
    EXPECT_TRUE(QRegularExpression("^2\\.25\\.[1-9][0-9]{0,38}$").match(a.uid).hasMatch()) << a.uid.toStdString();
    bool continued = true;
    const ExaminationStart later = At("0001", morning.addSecs(5 * 3600));
    Examination b;
    ASSERT_TRUE(store.StartOrContinue(later, &b, &continued));
    EXPECT_TRUE(continued);
    EXPECT_EQ(b.id, a.id);
    EXPECT_EQ(b.uid, a.uid);
    EXPECT_EQ(b.op, "Dr. Ruiz");   // the examination's own, not the later call's
    // Another customer the same day, and the first one the next day: new.
    const Examination other = Start("0002", morning);
    EXPECT_NE(other.id, a.id);
    ASSERT_TRUE(store.StartOrContinue(At("0001", morning.addDays(1)), &b, &continued));
    EXPECT_FALSE(continued);
    EXPECT_NE(b.id, a.id);
    EXPECT_NE(b.uid, a.uid);
    EXPECT_EQ(store.Previous("0001", b.id), a.id);
    EXPECT_EQ(store.Previous("0001", a.id), 0);

    Examination back;
    ASSERT_TRUE(store.Find(a.id, &back));
    EXPECT_EQ(back.institution, "Clínica Norte");
    EXPECT_EQ(back.capture, QSize(1280, 720));
    EXPECT_EQ(back.calibration, "200X-1280x720-20261220-120500");
    EXPECT_EQ(back.checklist.acclimatised, Answer::Yes);
    EXPECT_EQ(back.checklist.noSmokingCaffeine, Answer::No);
    EXPECT_EQ(back.checklist.noManicure, Answer::NotAsked);
    EXPECT_EQ(back.when, morning);

    // Refused: no customer, an examination that does not exist, a file path.
    EXPECT_FALSE(store.StartOrContinue(At(QString(), morning), &back));
    MediaRecord orphan;
    orphan.examination = 999;
    orphan.file = "x.bmp";
    EXPECT_FALSE(store.AddMedia(orphan));
    orphan.examination = a.id;
    orphan.file = "../x.bmp";
    EXPECT_FALSE(store.AddMedia(orphan));
    EXPECT_FALSE(store.PutFinding(999, Of(Finger::R2)));
    Finding negative = Of(Finger::R2);
    negative.giant = -1;
    EXPECT_FALSE(store.PutFinding(a.id, negative));
}

TEST_F(Record, HistoryIsNewestFirstWithFingersThumbnailsAndFindings)
{
    const Examination first = Start("0001", QDateTime(QDate(2026, 6, 1), QTime(10, 0)));
    const Examination second = Start("0001", QDateTime(QDate(2026, 12, 21), QTime(9, 0)));
    Start("0002", QDateTime(QDate(2026, 12, 21), QTime(9, 0)));
    Add(first.id, MediaKind::Picture, Finger::L3, "old-l3.bmp");
    Add(second.id, MediaKind::Picture, Finger::R3, "r3-a.bmp");
    Add(second.id, MediaKind::Picture, Finger::R2, "r2-a.bmp");
    Add(second.id, MediaKind::Picture, Finger::R2, "r2-b.bmp");
    Add(second.id, MediaKind::Picture, Finger::None, "unnamed.bmp");
    Add(second.id, MediaKind::Clip, Finger::R2, "r2.avi");
    Add(second.id, MediaKind::Report, Finger::None, "20261221-093000.doc");
    Finding f = Of(Finger::R2);
    f.densityPerMm = 7.5;
    f.dilated = 2;
    f.morphology = "non-specific";
    ASSERT_TRUE(store.PutFinding(second.id, f));
    Finding notEvaluable = Of(Finger::L4);   // a finding without a picture
    ASSERT_TRUE(store.PutFinding(second.id, notEvaluable));
    ASSERT_TRUE(store.SetConclusion(second.id, "abnormal", "early", "follow up in 6 months"));

    std::vector<HistoryEntry> h;
    ASSERT_TRUE(store.History("0001", &h)) << store.Error().toStdString();
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].exam.id, second.id);
    EXPECT_EQ(h[1].exam.id, first.id);
    EXPECT_EQ(h[0].pictures, 4);
    EXPECT_EQ(h[0].clips, 1);
    EXPECT_EQ(h[0].reports, 1);
    EXPECT_TRUE(h[0].hasFindings);
    EXPECT_EQ(h[0].exam.verdict, "abnormal");
    ASSERT_EQ(h[0].fingers.size(), 3u);
    EXPECT_EQ(h[0].fingers[0].finger, Finger::R2);
    EXPECT_EQ(h[0].fingers[0].pictures, 2);
    EXPECT_EQ(h[0].fingers[0].firstPicture, "r2-a.bmp");
    EXPECT_EQ(h[0].fingers[0].densityPerMm, 7.5);
    EXPECT_EQ(h[0].fingers[1].finger, Finger::R3);
    EXPECT_FALSE(h[0].fingers[1].densityPerMm.has_value());
    EXPECT_EQ(h[0].fingers[2].finger, Finger::L4);
    EXPECT_EQ(h[0].fingers[2].pictures, 0);
    EXPECT_FALSE(h[1].hasFindings);
    ASSERT_EQ(h[1].fingers.size(), 1u);
    EXPECT_EQ(h[1].fingers[0].firstPicture, "old-l3.bmp");

    // The window's finger counts: pictures only, of that examination only.
    std::array<int, int(Finger::L5) + 1> counts{};
    ASSERT_TRUE(store.PictureCounts(second.id, &counts)) << store.Error().toStdString();
    EXPECT_EQ(counts[size_t(Finger::R2)], 2);   // its clip is no picture
    EXPECT_EQ(counts[size_t(Finger::R3)], 1);
    EXPECT_EQ(counts[size_t(Finger::None)], 1);
    EXPECT_EQ(counts[size_t(Finger::L3)], 0);   // the earlier examination's
    ASSERT_TRUE(store.PictureCounts(first.id, &counts));
    EXPECT_EQ(counts[size_t(Finger::L3)], 1);
    EXPECT_EQ(counts[size_t(Finger::R2)], 0);

    std::vector<Finding> fs;
    ASSERT_TRUE(store.Findings(second.id, &fs));
    ASSERT_EQ(fs.size(), 2u);
    EXPECT_EQ(fs[0].morphology, "non-specific");
    EXPECT_FALSE(fs[1].densityPerMm.has_value());
    // Replaced, not added.
    f.densityPerMm.reset();
    ASSERT_TRUE(store.PutFinding(second.id, f));
    ASSERT_TRUE(store.Findings(second.id, &fs));
    EXPECT_EQ(fs.size(), 2u);
    EXPECT_FALSE(fs[0].densityPerMm.has_value());
}

TEST_F(Record, EarlierPicturesOfAFingerSkipVisitsWithoutItAndOtherCustomers)
{
    // June has R2, September only L3, today R2 again; another customer has R2 in November.
    const Examination june = Start("0001", QDateTime(QDate(2026, 6, 1), QTime(10, 0)));
    const Examination sept = Start("0001", QDateTime(QDate(2026, 9, 1), QTime(10, 0)));
    const Examination other = Start("0002", QDateTime(QDate(2026, 11, 1), QTime(10, 0)));
    const Examination today = Start("0001", QDateTime(QDate(2026, 12, 21), QTime(9, 0)));
    Add(june.id, MediaKind::Picture, Finger::R2, "june-r2-a.bmp");
    Add(june.id, MediaKind::Picture, Finger::R3, "june-r3.bmp");
    Add(june.id, MediaKind::Clip, Finger::R2, "june-r2.avi");
    Add(june.id, MediaKind::Picture, Finger::R2, "june-r2-b.bmp");
    Add(sept.id, MediaKind::Picture, Finger::L3, "sept-l3.bmp");
    Add(other.id, MediaKind::Picture, Finger::R2, "other-r2.bmp");
    Add(today.id, MediaKind::Picture, Finger::R2, "today-r2.bmp");

    struct Case {
        const char* what;
        qint64 from;
        Finger finger;
        std::vector<QString> files;
    } cases[] = {
        {"skips September and the clip", today.id, Finger::R2, {"june-r2-a.bmp", "june-r2-b.bmp"}},
        {"the nearest one", today.id, Finger::L3, {"sept-l3.bmp"}},
        {"never examined", today.id, Finger::L5, {}},
        {"nothing before the first", june.id, Finger::R2, {}},
        {"no finger named: the visit before", today.id, Finger::None, {"sept-l3.bmp"}},
    };
    for (const Case& c : cases) {
        EarlierPictures got;
        ASSERT_TRUE(EarlierPicturesOf(store, "0001", c.from, c.finger, &got)) << c.what;
        std::vector<QString> files;
        for (const MediaRecord& m : got.pictures)
            files.push_back(m.file);
        EXPECT_EQ(files, c.files) << c.what;
    }
}

TEST_F(Record, DeletingTheCustomerTakesTheRecordWithIt)
{
    const Examination a = Start("0002", QDateTime(QDate(2026, 12, 21), QTime(9, 0)));
    Add(a.id, MediaKind::Picture, Finger::R2, "a.bmp");
    ASSERT_TRUE(store.PutFinding(a.id, Of(Finger::R2)));
    const Examination keep = Start("0001", QDateTime(QDate(2026, 12, 21), QTime(9, 0)));
    Add(keep.id, MediaKind::Picture, Finger::R2, "k.bmp");
    {
        MemberStore members;
        ASSERT_TRUE(members.Open(path));
        EXPECT_EQ(members.Delete("0002", "Bo"), MemberStore::DeleteResult::Deleted) << members.Error().toStdString();
    }
    EXPECT_EQ(regfix::Query(path, "SELECT count(*) FROM examination WHERE customer = '0002'"), "0");
    EXPECT_EQ(regfix::Query(path, "SELECT count(*) FROM finding"), "0");
    EXPECT_EQ(regfix::Query(path, "SELECT group_concat(file) FROM examination_file"), "k.bmp");
    // A new customer given the freed number starts with no history.
    ASSERT_TRUE(regfix::Exec(path, "INSERT INTO info (Number, Name) VALUES ('0002', 'Someone Else')"));
    std::vector<HistoryEntry> h;
    ASSERT_TRUE(store.History("0002", &h));
    EXPECT_TRUE(h.empty());
}

}  // namespace
