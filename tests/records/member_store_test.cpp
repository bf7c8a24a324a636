// The customer register on a real SQLite file in a throw-away program folder.
#include "RecordsTestPack.h"
#include "common/TestHome.h"
#include "records/MemberStore.h"
#include <gtest/gtest.h>
#include <QFileInfo>
#include <QPoint>
#include <atomic>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace records_test;
using AddResult = MemberStore::AddResult;
using ModifyResult = MemberStore::ModifyResult;

namespace {

class MemberStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InstallPack(home.path());
        db = home.file("UserData.mdb");
        scratch = home.file("standard/photo/default.bmp");
    }
    void OpenStore() { ASSERT_TRUE(store.Open(db)) << store.Error().toStdString(); }
    MemberLoad Load()
    {
        MemberLoad l;
        EXPECT_TRUE(store.LoadAll(l)) << store.Error().toStdString();
        return l;
    }
    static MemberForm Form(int number, const QString& name, int age = 30)
    {
        MemberForm f;
        f.number = number;
        f.name = name;
        f.age = age;
        f.birthday = QDate(1990, 5, 7);
        return f;
    }
    AddResult AddNew(const MemberForm& f) { return store.Add(f, Load()); }

    TestHome home;
    QString db, scratch;
    MemberStore store;
};

TEST_F(MemberStoreTest, MissingFileIsMadeFromTheTemplateAndTheFirstNumberIs0001)
{
    ASSERT_FALSE(QFileInfo::exists(db));
    OpenStore();
    ASSERT_TRUE(QFileInfo::exists(db));
    // The columns in their order, the index on Number, the length rules.
    EXPECT_EQ(SqlText(db, "SELECT name FROM pragma_table_info('info') ORDER BY cid").split('\n'),
              QStringList({"Number", "Name", "Sex", "Age", "Birthday", "Phone", "Email", "Address", "Operator",
                           "Remark", "Photo"}));
    EXPECT_EQ(SqlText(db, "SELECT name FROM pragma_index_list('info')"), QString::fromUtf8("序号"));
    EXPECT_EQ(SqlText(db, QString::fromUtf8("SELECT name FROM pragma_index_info('序号')")), "Number");
    EXPECT_EQ(SqlText(db, QString::fromUtf8("SELECT \"unique\" FROM pragma_index_list('info')")), "0");
    // Nothing is left of the private file the template was built in.
    EXPECT_EQ(QDir(home.path()).entryList({"UserData.mdb*"}, QDir::Files), QStringList({"UserData.mdb"}));

    MemberLoad l = Load();
    EXPECT_TRUE(l.empty());
    EXPECT_EQ(l.maxNumber, 0);
    EXPECT_EQ(store.Add(Form(l.maxNumber + 1, "Ann"), l), AddResult::Stored);
    l = Load();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(MemberInfo::Field(l.Record(0).Number), "0001");
    EXPECT_EQ(SqlText(db, "SELECT Number, Name, Sex, Age, Birthday FROM info"), "0001|Ann|1|30|1990/05/07");
}

TEST_F(MemberStoreTest, TheNewRegisterHasTheModeOfANewFile)
{
    const mode_t old = ::umask(022);
    const bool opened = store.Open(db);
    ::umask(old);
    ASSERT_TRUE(opened) << store.Error().toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(db).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(MemberStoreTest, AddChecksRangeThenNameThenLastLoad)
{
    OpenStore();
    const struct {
        int number, age;
        const char* name;
        AddResult expected;
    } cases[] = {
        {0, 20, "A", AddResult::NumberError},     {10000, 20, "A", AddResult::NumberError},
        {5, 0, "A", AddResult::NumberError},      {5, 100, "A", AddResult::NumberError},
        {-3, 20, "", AddResult::NumberError},     // the range comes before the name
        {5, 20, "", AddResult::NameError},        {999, 99, "Max", AddResult::Stored},
        {1, 1, "   ", AddResult::Stored},         // a name of spaces is a name here
        {1000, 20, "Thousand", AddResult::Stored}, {9999, 20, "Last", AddResult::Stored},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.number) + "/" + std::to_string(c.age) + "/" + c.name);
        EXPECT_EQ(AddNew(Form(c.number, QString::fromUtf8(c.name), c.age)), c.expected);
    }
    EXPECT_EQ(SqlText(db, "SELECT Number || ':' || Name FROM info ORDER BY rowid"),
              "0999:Max\n0001:   \n1000:Thousand\n9999:Last");
    // A taken number with an empty name is a name error, and out of range a
    // number error: the last load is looked at only after both.
    EXPECT_EQ(AddNew(Form(999, "", 99)), AddResult::NameError);
    EXPECT_EQ(AddNew(Form(999, "", 0)), AddResult::NumberError);
    EXPECT_EQ(AddNew(Form(999, "Max", 99)), AddResult::NumberExists);
    // The highest four-digit number proposes 10000, which add refuses.
    const MemberLoad l = Load();
    EXPECT_EQ(l.maxNumber, 9999);
    EXPECT_EQ(store.Add(Form(l.maxNumber + 1, "Next"), l), AddResult::NumberError);
}

TEST_F(MemberStoreTest, NumberIsFormatted04dAndCheckedAgainstTheLastLoad)
{
    OpenStore();
    ASSERT_EQ(AddNew(Form(7, "Seven")), AddResult::Stored);
    EXPECT_EQ(SqlText(db, "SELECT Number FROM info"), "0007");
    const MemberLoad l = Load();
    // Refused from the last load alone: the store is not asked (it is closed).
    store.Close();
    EXPECT_EQ(store.Add(Form(7, "Again"), l), AddResult::NumberExists);
    EXPECT_EQ(store.Add(Form(8, "Other"), l), AddResult::CannotOpen);
    EXPECT_TRUE(store.Error().startsWith("ERR>")) << store.Error().toStdString();
    // A stale load does not let a second 0007 in either: the write checks the
    // store inside its transaction (another copy of the program may add).
    OpenStore();
    EXPECT_EQ(store.Add(Form(7, "Stale"), MemberLoad()), AddResult::NumberExists);
    EXPECT_EQ(SqlText(db, "SELECT count(*) FROM info"), "1");
}

TEST_F(MemberStoreTest, SearchByNumberPadsTheLeadingInteger)
{
    OpenStore();
    ASSERT_TRUE(Sql(db, "INSERT INTO info (Number, Name, Sex, Age, Phone) VALUES"
                        " ('0005','Five','0','50','555'), ('0000','Zero','1','1',''), ('12345','Big','1','2',NULL),"
                        " ('0012','Twelve','1','12',''), ('-005','Minus','1','3','')"));
    const struct {
        const char* search;
        const char* found;   // Name of the row, "" for NotFound
    } cases[] = {{"5", "Five"}, {" +5x", "Five"}, {"0005", "Five"}, {"abc", "Zero"}, {"12345", "Big"},
                 {"012", "Twelve"}, {"-5", "Minus"}, {"6", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search);
        MemberTable rows;
        const auto r = store.FindByNumber(QString::fromUtf8(c.search), rows);
        if (!*c.found) {
            EXPECT_EQ(r, MemberStore::FindResult::NotFound);
            EXPECT_TRUE(rows.empty());
            continue;
        }
        ASSERT_EQ(r, MemberStore::FindResult::Found);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows.Row(0).name(), QString::fromUtf8(c.found));
    }
    MemberTable rows;
    ASSERT_EQ(store.FindByNumber("5", rows), MemberStore::FindResult::Found);
    const MemberRow first = rows.Row(0);
    EXPECT_EQ(QStringList(first.cols.begin(), first.cols.end()),
              QStringList({"0005", "Five", "M", "50", "", "555"}));
    EXPECT_EQ(store.FindByName("x' OR '1'='1", rows), MemberStore::FindResult::NotFound);
}

namespace {
// A name search finds these Numbers in this order ("" for NotFound).
void ExpectNameSearch(MemberStore& store, const char* search, const char* found)
{
    SCOPED_TRACE(search);
    MemberTable rows;
    const auto r = store.FindByName(QString::fromUtf8(search), rows);
    QStringList numbers;
    for (size_t i = 0; i < rows.size(); ++i)
        numbers << rows.Row(i).number();
    EXPECT_EQ(r, *found ? MemberStore::FindResult::Found : MemberStore::FindResult::NotFound);
    EXPECT_EQ(numbers.join(' ').toStdString(), std::string(found));
}
}  // namespace

TEST_F(MemberStoreTest, SearchByNameFindsEveryNameHoldingTheTextIgnoringCaseExactFirst)
{
    OpenStore();
    ASSERT_TRUE(Sql(db, QString::fromUtf8("INSERT INTO info (Number, Name) VALUES ('0001','Anna Lind'), ('0002','Hanna'),"
                                          " ('0003','ANNA'), ('0004','anna'), ('0005','Bob'), ('0006','Éva Kovács'),"
                                          " ('0007','ÉVA'), ('0008','a_b'), ('0009','100%'), ('0010',NULL),"
                                          " ('0011','Straße')")));
    const struct {
        const char* search;
        const char* found;   // Numbers in order, "" for NotFound
    } cases[] = {{"anna", "0004 0003 0001 0002"}, {"ANNA", "0003 0004 0001 0002"}, {"nn", "0001 0002 0003 0004"},
                 {"éva", "0007 0006"},            {"KOVÁCS", "0006"},            {"_", "0008"},
                 {"%", "0009"},                   {"STRAßE", "0011"},           {"Zed", ""},
                 {"x' OR '1'='1", ""}};
    for (const auto& c : cases)
        ExpectNameSearch(store, c.search, c.found);
}

TEST_F(MemberStoreTest, SearchByNameIgnoresAccentsAsItIgnoresCase)
{
    OpenStore();
    ASSERT_TRUE(Sql(db, QString::fromUtf8("INSERT INTO info (Number, Name) VALUES ('0001','María José'), ('0002','MARIA'),"
                                          " ('0003','Mária'), ('0004','Jose Maria'), ('0005','김민수'), ('0006','기미'),"
                                          " ('0007','Zoë'), ('0008','Ñandú'), ('0009','Marina')")));
    const struct {
        const char* search;
        const char* found;   // Numbers in order, "" for NotFound
    } cases[] = {{"maria", "0002 0003 0001 0004"}, {"MARÍA", "0002 0003 0001 0004"}, {"Mária", "0003 0002 0001 0004"},
                 {"jose", "0001 0004"},            {"mar", "0001 0002 0003 0004 0009"},
                 {"김", "0005"},                    // syllables stay whole: not 기미
                 {"zoe", "0007"},                  {"ZOË", "0007"},
                 {"nandu", "0008"},                {"marías", ""}};
    for (const auto& c : cases)
        ExpectNameSearch(store, c.search, c.found);
}

TEST_F(MemberStoreTest, OnlyTheText0IsMaleEverythingElseChoosesFemale)
{
    OpenStore();
    ASSERT_TRUE(Sql(db, "INSERT INTO info (Number, Name, Sex) VALUES ('0001','a','0'), ('0002','b',NULL),"
                        " ('0003','c',''), ('0004','d','1'), ('0005','e','00'), ('0006','f',' 0'), ('0007','g','x'),"
                        " ('0008','h',0)"));
    const MemberLoad l = Load();
    ASSERT_EQ(l.size(), 8u);
    const char* expected = "MFFFFFFM";   // an integer 0 reads as the text "0"
    for (size_t i = 0; i < l.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(MemberInfo::Field(l.Record(i).Sex), QString(QChar(expected[i])));
        EXPECT_EQ(l.Row(i).cols[2], QString(QChar(expected[i])));
        MemberForm f;
        ASSERT_EQ(store.Get(l.Row(i).number(), l.Row(i).name(), scratch, f), MemberStore::GetResult::Read);
        EXPECT_EQ(f.sex, expected[i] == 'M' ? 0 : 1);
    }
}

TEST_F(MemberStoreTest, PhotoMovesIn1024ByteBlocksWhateverItsSize)
{
    OpenStore();
    const struct {
        int size, blocks;
    } cases[] = {{1, 1}, {1023, 1}, {1024, 1}, {1025, 2}, {2048, 2}, {5000, 5}};
    int number = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const QByteArray bytes = Pattern(c.size);
        const QString photo = home.file(QString("in/%1.bmp").arg(c.size));
        ASSERT_TRUE(WriteBytes(photo, bytes));
        MemberForm f = Form(number, QString("P%1").arg(c.size));
        f.photoPath = photo;
        ASSERT_EQ(AddNew(f), AddResult::Stored) << store.Error().toStdString();
        EXPECT_EQ(store.LastPhotoBlocksWritten(), c.blocks);
        EXPECT_EQ(SqlText(db, QString("SELECT length(Photo) FROM info WHERE Name='P%1'").arg(c.size)),
                  QString::number(c.size));
        MemberForm back;
        ASSERT_EQ(store.Get(MemberStore::NumberText(number), f.name, scratch, back), MemberStore::GetResult::Read);
        EXPECT_EQ(back.photoPath, scratch);
        EXPECT_EQ(store.LastPhotoBlocksRead(), c.blocks);
        EXPECT_EQ(ReadBytes(scratch), bytes);   // the scratch folder was made as needed
        ++number;
    }
}

TEST_F(MemberStoreTest, NoPhotoLeavesTheScratchFileAloneAndAnEmptyFileStoresNothing)
{
    OpenStore();
    ASSERT_TRUE(WriteBytes(scratch, "previous"));
    const QString empty = home.file("empty.bmp");
    ASSERT_TRUE(WriteBytes(empty, QByteArray()));
    MemberForm f = Form(1, "NoPhoto");
    f.photoPath = empty;
    ASSERT_EQ(AddNew(f), AddResult::Stored);
    EXPECT_EQ(store.LastPhotoBlocksWritten(), 0);
    EXPECT_EQ(SqlText(db, "SELECT typeof(Photo) FROM info"), "null");
    MemberForm back;
    back.photoPath = "stale";
    ASSERT_EQ(store.Get("0001", "NoPhoto", scratch, back), MemberStore::GetResult::Read);
    EXPECT_TRUE(back.photoPath.isEmpty());
    EXPECT_EQ(ReadBytes(scratch), "previous");

    // Modify with an empty photo file keeps the photo the row has.
    const QString real = home.file("real.bmp");
    ASSERT_TRUE(WriteBytes(real, Pattern(1500)));
    f.photoPath = real;
    ASSERT_EQ(store.Modify("0001", "NoPhoto", f), ModifyResult::Stored);
    f.photoPath = empty;
    ASSERT_EQ(store.Modify("0001", "NoPhoto", f), ModifyResult::Stored);
    EXPECT_EQ(SqlText(db, "SELECT length(Photo) FROM info"), "1500");
}

TEST_F(MemberStoreTest, APhotoThatCannotBeReadRefusesTheWriteAndKeepsTheRow)
{
    OpenStore();
    MemberForm f = Form(1, "Gone");
    f.photoPath = home.file("removed-after-choosing.bmp");
    EXPECT_EQ(AddNew(f), AddResult::StoreError);
    EXPECT_TRUE(store.Error().startsWith("ERR>"));
    EXPECT_TRUE(store.Error().contains("removed-after-choosing.bmp")) << store.Error().toStdString();
    EXPECT_EQ(SqlText(db, "SELECT count(*) FROM info"), "0");

    f.photoPath.clear();
    ASSERT_EQ(AddNew(f), AddResult::Stored);
    f.photoPath = home.path();   // a folder is no photo file
    f.remark = "changed";
    EXPECT_EQ(store.Modify("0001", "Gone", f), ModifyResult::StoreError);
    EXPECT_EQ(SqlText(db, "SELECT Remark FROM info"), "");   // rolled back whole
}

TEST_F(MemberStoreTest, ModifyFindsTheRowByItsListedTextsAndNeverChangesNumber)
{
    OpenStore();
    ASSERT_EQ(AddNew(Form(3, "Old Name")), AddResult::Stored);
    MemberForm f = Form(42, " New  Name ", 44);
    f.sex = 0;
    f.email = " a @b.c ";
    f.phone = "1 2";
    f.birthday = QDate(2001, 12, 31);
    ASSERT_EQ(store.Modify("0003", "Old Name", f), ModifyResult::Stored);
    EXPECT_EQ(SqlText(db, "SELECT Number, Name, Sex, Age, Email, Phone, Birthday FROM info"),
              "0003|New  Name|0|44|a @b.c|1 2|2001/12/31");

    const struct {
        int number, age;
        const char* name;
        ModifyResult expected;
    } cases[] = {{0, 20, "X", ModifyResult::Stopped},    {10000, 20, "X", ModifyResult::Stopped},
                 {3, 0, "X", ModifyResult::Stopped},     {3, 100, "X", ModifyResult::Stopped},
                 {3, 20, "   ", ModifyResult::NameError}, {3, 20, "", ModifyResult::NameError}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(store.Modify("0003", "New  Name", Form(c.number, c.name, c.age)), c.expected);
        EXPECT_TRUE(store.Error().isEmpty());
    }
    // The row was changed behind the window's back: a store error, no write.
    EXPECT_EQ(store.Modify("0003", "Old Name", Form(3, "Whoever")), ModifyResult::StoreError);
    EXPECT_TRUE(store.Error().startsWith("ERR>")) << store.Error().toStdString();
    EXPECT_EQ(store.Delete("0003", "Old Name"), MemberStore::DeleteResult::Stopped);
    EXPECT_FALSE(store.Error().isEmpty());
    MemberForm back;
    EXPECT_EQ(store.Get("0003", "Old Name", scratch, back), MemberStore::GetResult::Failed);
    EXPECT_FALSE(store.Error().isEmpty());
    EXPECT_EQ(SqlText(db, "SELECT Number || Name FROM info"), "0003New  Name");

    ASSERT_EQ(store.Get("0003", "New  Name", scratch, back), MemberStore::GetResult::Read);
    EXPECT_EQ(back.number, 3);
    EXPECT_EQ(back.birthday, QDate(2001, 12, 31));
    EXPECT_EQ(store.Delete("0003", "New  Name"), MemberStore::DeleteResult::Deleted);
    EXPECT_EQ(SqlText(db, "SELECT count(*) FROM info"), "0");
}

TEST_F(MemberStoreTest, AwkwardTextsAreStoredVerbatimAndTooLongOnesAreRefused)
{
    OpenStore();
    const QString awkward = QString::fromUtf8("O'Hara \"x\"; DROP TABLE info; -- 100% %s%n 名字😀");
    MemberForm f = Form(1, awkward);
    f.phone = f.email = f.address = f.op = awkward;
    f.remark = awkward + QString(200, u'r');
    ASSERT_EQ(AddNew(f), AddResult::Stored) << store.Error().toStdString();
    MemberForm back;
    ASSERT_EQ(store.Get("0001", awkward, scratch, back), MemberStore::GetResult::Read);
    for (const QString& s : {back.name, back.phone, back.email, back.address, back.op})
        EXPECT_EQ(s, awkward);
    EXPECT_EQ(back.remark, f.remark);
    MemberTable rows;
    EXPECT_EQ(store.FindByName(awkward, rows), MemberStore::FindResult::Found);
    // The record carries the whole text, as the register keeps it.
    const MemberLoad l = Load();
    EXPECT_EQ(l.Row(0).name(), awkward);
    EXPECT_EQ(MemberInfo::Field(l.Record(0).Name), awkward);

    // Each column at its maximum is accepted, one character more is refused
    // as a write failure and nothing of the row is stored.
    const struct {
        QString MemberForm::*field;
        int max;
    } limits[] = {{&MemberForm::name, 50}, {&MemberForm::phone, 50}, {&MemberForm::email, 50},
                  {&MemberForm::address, 50}, {&MemberForm::op, 50}, {&MemberForm::remark, 255}};
    int number = 10;
    for (const auto& lim : limits) {
        SCOPED_TRACE(lim.max);
        MemberForm ok = Form(number++, "n");
        ok.*lim.field = QString(lim.max, u'界');
        EXPECT_EQ(AddNew(ok), AddResult::Stored) << store.Error().toStdString();
        MemberForm tooLong = Form(number++, "n");
        tooLong.*lim.field = QString(lim.max + 1, u'x');
        EXPECT_EQ(AddNew(tooLong), AddResult::StoreError);
        EXPECT_TRUE(store.Error().startsWith("ERR>"));
        // In the pack's words, naming the field by its label.
        EXPECT_TRUE(store.Error().startsWith("ERR>Too long: ")) << store.Error().toStdString();
        EXPECT_TRUE(store.Error().endsWith(QString(" max %1").arg(lim.max))) << store.Error().toStdString();
        EXPECT_EQ(store.Modify(MemberStore::NumberText(number - 2), "n", tooLong), ModifyResult::StoreError);
    }
    EXPECT_EQ(SqlText(db, "SELECT count(*) FROM info"), "7");
}

TEST_F(MemberStoreTest, TheRecordCarriesTextsLongerThanTheOldFieldWidthsWhole)
{
    OpenStore();
    // 18 letters and a surrogate pair: the old 20-unit field cut the name here.
    const QString name = QString(18, u'a') + QString::fromUtf8("😀") + "tail";
    ASSERT_TRUE(Sql(db, "INSERT INTO info (Number, Name, Sex, Email) VALUES ('123456789', '" + name
                            + "', '0', '" + QString(45, u'e') + "')"));
    const MemberLoad l = Load();
    ASSERT_EQ(l.size(), 1u);
    MemberInfo r = l.Record(0);
    EXPECT_EQ(MemberInfo::Field(r.Name), name);
    EXPECT_EQ(MemberInfo::Field(r.Number), "123456789");
    EXPECT_EQ(MemberInfo::Field(r.Email), QString());   // not listed: read for the one handed over
    ASSERT_TRUE(store.Complete(l.Row(0).number(), l.Row(0).name(), r)) << store.Error().toStdString();
    EXPECT_EQ(MemberInfo::Field(r.Email), QString(45, u'e'));
    EXPECT_EQ(MemberInfo::Field(r.Name), name);
    EXPECT_EQ(l.maxNumber, 123456789);
    EXPECT_EQ(l.Find("123456789", name), 0);   // the list keeps the whole texts
}

TEST_F(MemberStoreTest, ValueToTextAndLeadingInt)
{
    const struct {
        QVariant v;
        const char* text;
    } values[] = {{QVariant(), ""},
                  {QVariant(QMetaType(QMetaType::QString)), ""},
                  {QVariant(QString("abc")), "abc"},
                  {QVariant(qint64(0x100000005LL)), "5"},
                  {QVariant(int(-7)), "-7"},
                  {QVariant::fromValue<uchar>(200), "200"},
                  {QVariant(1.5f), "1.5000"},
                  {QVariant(2.25), "2.25000000"},
                  {QVariant(true), "TRUE"},
                  {QVariant(false), "FALSE"},
                  {QVariant(QByteArray("x")), "[BLOB]"},
                  {QVariant(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5))), "2020-01-02 03:04:05"},
                  {QVariant(QPoint(1, 2)), "UN_KNOW"}};
    for (const auto& c : values)
        EXPECT_EQ(MemberStore::ValueToText(c.v), QString::fromUtf8(c.text)) << c.text;

    const struct {
        const char* text;
        int value;
    } ints[] = {{"0012", 12}, {"  -3x", -3}, {"+4", 4}, {"abc", 0}, {"", 0}, {"99999999999", INT_MAX},
                {"-99999999999", INT_MIN}, {"1 2", 1}};
    for (const auto& c : ints)
        EXPECT_EQ(MemberStore::LeadingInt(c.text), c.value) << c.text;

    EXPECT_EQ(MemberStore::TextToDate("1990/05/07"), QDate(1990, 5, 7));
    EXPECT_EQ(MemberStore::TextToDate("1990-5-7"), QDate(1990, 5, 7));
    EXPECT_FALSE(MemberStore::TextToDate("soon").isValid());
    EXPECT_FALSE(MemberStore::TextToDate("").isValid());
}

// A file that is not a SQLite register is never written to.
TEST_F(MemberStoreTest, AFileThatIsNotSqliteFailsToOpenAndStaysByteIdentical)
{
    QByteArray jet(4096, '\0');
    jet.replace(0, 19, QByteArray("\x00\x01\x00\x00Standard Jet DB", 19));
    const struct {
        const char* what;
        QByteArray bytes;
    } files[] = {{"junk", Pattern(3000)}, {"jet", jet}, {"text", "hello world\n"}, {"empty", QByteArray()}};
    for (const auto& c : files) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteBytes(db, c.bytes));
        EXPECT_FALSE(store.Open(db));
        EXPECT_FALSE(store.IsOpen());
        EXPECT_TRUE(store.Error().startsWith("ERR>")) << store.Error().toStdString();
        // Every later operation fails the same way.
        MemberLoad l;
        EXPECT_FALSE(store.LoadAll(l));
        EXPECT_EQ(store.Add(Form(1, "x"), l), AddResult::CannotOpen);
        EXPECT_EQ(store.Delete("0001", "x"), MemberStore::DeleteResult::Stopped);
        MemberTable rows;
        EXPECT_EQ(store.FindByName("x", rows), MemberStore::FindResult::Failed);
        store.Close();
        EXPECT_EQ(ReadBytes(db), c.bytes);
        EXPECT_EQ(QDir(home.path()).entryList({"UserData.mdb*"}, QDir::Files), QStringList({"UserData.mdb"}));
    }
}

TEST_F(MemberStoreTest, TwoConnectionsAddingAtOnceLoseNothing)
{
    OpenStore();
    store.Close();
    constexpr int kEach = 150;
    std::atomic<int> stored{0}, failed{0};
    // Two writers with numbers of their own, and both racing for the same ones.
    auto writer = [&](int first, int salt) {
        MemberStore s;
        if (!s.Open(db)) {
            failed += 1000;
            return;
        }
        const QString photo = home.file(QString("photo%1.bmp").arg(salt));
        WriteBytes(photo, Pattern(1500 + salt));
        for (int i = 0; i < kEach; ++i) {
            MemberForm f = Form(first + i, QString("w%1-%2").arg(salt).arg(i));
            f.photoPath = i % 10 == 0 ? photo : QString();
            const AddResult r = s.Add(f, MemberLoad());
            if (r == AddResult::Stored)
                ++stored;
            else if (r != AddResult::NumberExists)
                ++failed;
        }
        for (int i = 0; i < 50; ++i) {
            const AddResult r = s.Add(Form(900 + i, QString("race%1").arg(salt)), MemberLoad());
            if (r == AddResult::Stored)
                ++stored;
            else if (r != AddResult::NumberExists)
                ++failed;
        }
    };
    std::thread a(writer, 1, 1), b(writer, 401, 2);
    a.join();
    b.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(stored.load(), 2 * kEach + 50);
    EXPECT_EQ(SqlText(db, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(SqlText(db, "SELECT count(*), count(DISTINCT Number) FROM info"),
              QString("%1|%1").arg(2 * kEach + 50));
    EXPECT_EQ(SqlText(db, "SELECT count(*) FROM info WHERE length(Photo) > 0"), "30");
}

TEST_F(MemberStoreTest, TwoProcessesAddingAtOnceLoseNothing)
{
    // Two copies of the program share the file: separate processes, so the
    // file locks between them are the operating system's, not SQLite's own.
    OpenStore();
    store.Close();
    constexpr int kEach = 120;
    auto child = [&](int first, int salt) -> int {
        MemberStore s;
        if (!s.Open(db))
            return 100;
        int failed = 0;
        for (int i = 0; i < kEach; ++i) {
            const AddResult r = s.Add(Form(first + i, QString("p%1-%2").arg(salt).arg(i)), MemberLoad());
            if (r != AddResult::Stored)
                ++failed;
        }
        for (int i = 0; i < 40; ++i) {
            const AddResult r = s.Add(Form(800 + i, QString("race%1").arg(salt)), MemberLoad());
            if (r != AddResult::Stored && r != AddResult::NumberExists)
                ++failed;
        }
        s.Close();
        return std::min(failed, 99);
    };
    pid_t pids[2];
    for (int k = 0; k < 2; ++k) {
        pids[k] = fork();
        ASSERT_GE(pids[k], 0);
        if (pids[k] == 0)
            _exit(child(1 + 300 * k, k));
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_EQ(SqlText(db, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(SqlText(db, "SELECT count(*), count(DISTINCT Number) FROM info"),
              QString("%1|%1").arg(2 * kEach + 40));
}

} // namespace
