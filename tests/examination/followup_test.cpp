// The earlier pictures a follow-up offers: the same finger from the latest
// earlier examination that has it, never another customer's.
#include "RegisterFixture.h"
#include "examination/FollowUp.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace exam;

class FollowUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(regfix::MakeOldRegister(path, {{"0001", "Anna Berg"}, {"0002", "Bo"}}));
        ASSERT_TRUE(store.Open(path)) << store.Error().toStdString();
        // Anna: January R2 and L3, June L3 only, December (the one under way) R2.
        jan = Start("0001", 1, {{Finger::R2, "jan-r2-a.bmp"}, {Finger::L3, "jan-l3.bmp"}, {Finger::R2, "jan-r2-b.bmp"}});
        jun = Start("0001", 6, {{Finger::L3, "jun-l3.bmp"}, {Finger::None, "jun-none.bmp"}});
        dec = Start("0001", 12, {{Finger::R2, "dec-r2.bmp"}});
        bo = Start("0002", 3, {{Finger::R2, "bo-r2.bmp"}});
        MediaRecord clip;
        clip.examination = jun;
        clip.kind = MediaKind::Clip;
        clip.finger = Finger::L3;
        clip.file = "jun-l3.avi";
        ASSERT_TRUE(store.AddMedia(clip));
    }
    qint64 Start(const QString& customer, int month, std::vector<std::pair<Finger, QString>> pictures)
    {
        ExaminationStart s;
        s.customer = customer;
        s.when = QDateTime(QDate(2026, month, 2), QTime(10, 0));
        Examination e;
        EXPECT_TRUE(store.StartOrContinue(s, &e)) << store.Error().toStdString();
        for (const auto& [finger, file] : pictures) {
            MediaRecord m;
            m.examination = e.id;
            m.finger = finger;
            m.file = file;
            EXPECT_TRUE(store.AddMedia(m)) << store.Error().toStdString();
        }
        return e.id;
    }

public:   // the cases name the examinations by member
    QTemporaryDir tmp;
    const QString path = tmp.filePath("UserData.mdb");
    ExaminationStore store;
    qint64 jan = 0, jun = 0, dec = 0, bo = 0;
};

TEST_F(FollowUp, SameFingerFromTheLatestEarlierExaminationThatHasIt)
{
    const struct {
        const char* what;
        QString customer;
        qint64 FollowUp::*exam;   // nullptr: examination 0
        Finger finger;
        qint64 FollowUp::*from;   // nullptr: nothing offered
        QStringList files;
    } cases[] = {
        {"June has no R2: January's, in the order taken", "0001", &FollowUp::dec, Finger::R2, &FollowUp::jan,
         {"jan-r2-a.bmp", "jan-r2-b.bmp"}},
        {"the latest with L3, clips left out", "0001", &FollowUp::dec, Finger::L3, &FollowUp::jun, {"jun-l3.bmp"}},
        {"no finger named: every picture of the one before", "0001", &FollowUp::dec, Finger::None, &FollowUp::jun,
         {"jun-l3.bmp", "jun-none.bmp"}},
        {"nothing before the first", "0001", &FollowUp::jan, Finger::R2, nullptr, {}},
        {"a finger never examined before", "0001", &FollowUp::dec, Finger::L5, nullptr, {}},
        {"another customer's examination offers nothing", "0001", &FollowUp::bo, Finger::R2, nullptr, {}},
        {"only the customer's own, though another's are newer", "0002", nullptr, Finger::R2, &FollowUp::bo,
         {"bo-r2.bmp"}},
        {"no examination under way: the latest of all", "0001", nullptr, Finger::R2, &FollowUp::dec, {"dec-r2.bmp"}},
    };
    for (const auto& c : cases) {
        EarlierPictures got;
        ASSERT_TRUE(EarlierPicturesOf(store, c.customer, c.exam ? this->*c.exam : 0, c.finger, &got)) << c.what;
        EXPECT_EQ(got.exam.id, c.from ? this->*c.from : 0) << c.what;
        QStringList files;
        for (const MediaRecord& m : got.pictures)
            files << m.file;
        EXPECT_EQ(files, c.files) << c.what;
    }
}

}  // namespace
