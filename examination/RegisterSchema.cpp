#include "examination/RegisterSchema.h"
#include "examination/Sql.h"

namespace exam {

namespace {

// Version 1. Customers are tied by their Number text, as the register knows
// them; files by their name inside the customer's folder, so a renamed
// customer's folder keeps its rows. NULL in a yes/no column is "not asked".
const char* const kVersion1[] = {
    "CREATE TABLE examination ("
    " id INTEGER PRIMARY KEY,"
    " uid TEXT NOT NULL UNIQUE,"
    " customer TEXT NOT NULL,"
    " started TEXT NOT NULL,"
    " day TEXT NOT NULL,"
    " operator TEXT, institution TEXT, camera TEXT,"
    " capture_width INTEGER, capture_height INTEGER,"
    " magnification TEXT, calibration TEXT,"
    " acclimatised INTEGER CHECK (acclimatised IN (0, 1)),"
    " no_smoking_caffeine INTEGER CHECK (no_smoking_caffeine IN (0, 1)),"
    " no_manicure INTEGER CHECK (no_manicure IN (0, 1)),"
    " verdict TEXT, pattern TEXT, conclusion TEXT)",
    "CREATE INDEX examination_by_customer ON examination (customer, started)",
    "CREATE TABLE examination_file ("
    " id INTEGER PRIMARY KEY,"
    " examination INTEGER NOT NULL REFERENCES examination (id),"
    " kind TEXT NOT NULL CHECK (kind IN ('picture', 'clip', 'report')),"
    " finger TEXT CHECK (finger IN ('R1','R2','R3','R4','R5','L1','L2','L3','L4','L5')),"
    " file TEXT NOT NULL CHECK (length(file) > 0 AND instr(file, '/') = 0),"
    " taken TEXT NOT NULL,"
    " width INTEGER, height INTEGER,"
    " um_per_px_x REAL, um_per_px_y REAL, calibration TEXT)",
    "CREATE INDEX examination_file_by_examination ON examination_file (examination, id)",
    "CREATE TABLE finding ("
    " examination INTEGER NOT NULL REFERENCES examination (id),"
    " finger TEXT NOT NULL CHECK (finger IN ('R1','R2','R3','R4','R5','L1','L2','L3','L4','L5')),"
    " density_per_mm REAL CHECK (density_per_mm IS NULL OR density_per_mm >= 0),"
    " normal INTEGER CHECK (normal >= 0), dilated INTEGER CHECK (dilated >= 0),"
    " giant INTEGER CHECK (giant >= 0),"
    " morphology TEXT CHECK (morphology IN ('', 'normal', 'non-specific', 'abnormal')),"
    " haemorrhages INTEGER CHECK (haemorrhages >= 0),"
    " avascular INTEGER CHECK (avascular IN (0, 1)),"
    " note TEXT,"
    " PRIMARY KEY (examination, finger))",
};

QString Message(sqlite3* db) { return QString::fromUtf8(sqlite3_errmsg(db)); }

}  // namespace

int SchemaVersion(sqlite3* db)
{
    SqlStatement st(db, "PRAGMA user_version");
    return st.ok() && st.step() == SQLITE_ROW ? int(st.integer(0)) : -1;
}

UpgradeResult UpgradeRegister(sqlite3* db, QString* error, const std::function<void(int)>& afterStep)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return UpgradeResult::Failed;
    };
    const int seen = SchemaVersion(db);
    if (seen < 0)
        return fail(Message(db));
    if (seen == kSchemaVersion)
        return UpgradeResult::Current;
    if (seen > kSchemaVersion)
        return UpgradeResult::Newer;
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(Message(db));
    // Another copy of the program may have upgraded it since we looked.
    const int now = SchemaVersion(db);
    if (now != seen) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return now >= kSchemaVersion ? (now == kSchemaVersion ? UpgradeResult::Current : UpgradeResult::Newer)
                                     : fail(QStringLiteral("the register changed while it was upgraded"));
    }
    int step = 0;
    for (const char* sql : kVersion1) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            return fail(Message(db));
        if (afterStep)
            afterStep(++step);
    }
    const QByteArray version = "PRAGMA user_version = " + QByteArray::number(kSchemaVersion);
    if (sqlite3_exec(db, version.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(Message(db));
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(Message(db));
    return UpgradeResult::Upgraded;
}

bool DeleteCustomerRecord(sqlite3* db, const QString& number, QString* error)
{
    if (SchemaVersion(db) < 1)
        return true;
    // Another row with this number (registers made by hand may have two)
    // keeps the record.
    {
        SqlStatement others(db, "SELECT count(*) FROM info WHERE \"Number\" = ?1");
        if (!others.ok() || !others.bind(1, number) || others.step() != SQLITE_ROW)
            return error && (*error = Message(db), false);
        if (others.integer(0) > 0)
            return true;
    }
    for (const char* sql : {"DELETE FROM finding WHERE examination IN (SELECT id FROM examination WHERE customer = ?1)",
                            "DELETE FROM examination_file WHERE examination IN"
                            " (SELECT id FROM examination WHERE customer = ?1)",
                            "DELETE FROM examination WHERE customer = ?1"}) {
        SqlStatement st(db, sql);
        if (!st.ok() || !st.bind(1, number) || st.step() != SQLITE_DONE) {
            if (error)
                *error = Message(db);
            return false;
        }
    }
    return true;
}

}  // namespace exam
