/*
 * Keeps examinations, their filed media and their findings in the SQLite customer register. Open
 * must succeed first: it checks that the file is a register, upgrades it unless opened read-only,
 * and records the schema version that later calls test. Writers pass through Writable, while
 * readers work on older registers too and treat a version below 1 as holding no examinations.
 * Errors go through Fail, which stores the message and rolls back an open transaction. History
 * keeps two prepared statements between calls, and Close drops them before the connection.
 */
#include "examination/ExaminationStore.h"
#include "examination/RegisterSchema.h"
#include "examination/Sql.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <array>
#include <map>

namespace exam {

namespace {

// How long a statement waits for another connection's lock before it fails as busy.
constexpr int kBusyTimeoutMs = 10000;
// Fixed width with the largest unit first, so comparing the texts compares the times. The ORDER BY
// on started and the "earlier than" test in Previous rely on this.
const char* const kTimeFormat = "yyyy-MM-ddTHH:mm:ss";

QString TimeText(const QDateTime& t) { return t.toString(QString::fromLatin1(kTimeFormat)); }
// The register's own times are read field by field: the general parser
// costs more than the query that fetched them. Anything else goes to it.
QDateTime TextTime(const QString& s)
{
    // Reads len digits from position at: "07" gives 0, then 0 * 10 + 7 = 7. It does not check the
    // length of s, so the caller must do that first.
    auto num = [&s](int at, int len, int* out) {
        int v = 0;
        for (int i = at; i < at + len; ++i) {
            const char16_t c = s[i].unicode();
            if (c < u'0' || c > u'9')
                return false;
            v = v * 10 + int(c - u'0');
        }
        *out = v;
        return true;
    };
    int y, mo, d, h, mi, sec;
    // The size test has to come first, as the index accesses after it rely on it: 10 characters of
    // date, the T and 8 of time make 19.
    if (s.size() == 19 && s[4] == u'-' && s[7] == u'-' && s[10] == u'T' && s[13] == u':' && s[16] == u':' &&
        num(0, 4, &y) && num(5, 2, &mo) && num(8, 2, &d) && num(11, 2, &h) && num(14, 2, &mi) && num(17, 2, &sec)) {
        const QDate date(y, mo, d);
        const QTime time(h, mi, sec);
        // Digits in the right places can still name no real day, such as month 13; those go on to
        // the general parser below.
        if (date.isValid() && time.isValid())
            return QDateTime(date, time);
    }
    return QDateTime::fromString(s, QString::fromLatin1(kTimeFormat));
}

// The register holds a checklist answer as NULL, 1 or 0, so "not asked" stays distinct from "no".
// ColAnswer is the reverse and takes any number other than 0 as yes.
bool BindAnswer(SqlStatement& st, int i, Answer a)
{
    return a == Answer::NotAsked ? st.bindNull(i) : st.bind(i, a == Answer::Yes ? 1 : 0);
}

Answer ColAnswer(const SqlStatement& st, int col)
{
    return st.isNull(col) ? Answer::NotAsked : st.integer(col) ? Answer::Yes : Answer::No;
}

// Reverse of KindCode. An unknown or empty code is read as a picture.
MediaKind KindFromCode(const QString& s)
{
    return s == QLatin1String("clip") ? MediaKind::Clip : s == QLatin1String("report") ? MediaKind::Report
                                                                                       : MediaKind::Picture;
}

// The examination's columns, in this order, read by ReadExamination.
#define QUORVEL_EXAM_COLUMNS                                                                                  \
    "e.id, e.uid, e.customer, e.started, e.operator, e.institution, e.camera, e.capture_width,"             \
    " e.capture_height, e.magnification, e.calibration, e.acclimatised, e.no_smoking_caffeine, e.no_manicure," \
    " e.verdict, e.pattern, e.conclusion"
// The list above gives columns 0 to 16, so what a query appends starts at 17, as History does with
// the file's kind, finger and name. A column added to the list needs this number and the indexes
// in ReadExamination changed with it.
constexpr int kExamColumns = 17;

// started: when not null, gets the start's text and e->when is left to the caller.
void ReadExamination(const SqlStatement& st, Examination* e, QString* started = nullptr)
{
    // The statement must stand on a row whose first columns are QUORVEL_EXAM_COLUMNS, from a query
    // that names the examination table e.
    e->id = st.integer(0);
    e->uid = st.text(1);
    e->customer = st.text(2);
    if (started)
        *started = st.text(3);
    else
        e->when = TextTime(st.text(3));
    e->op = st.text(4);
    e->institution = st.text(5);
    e->camera = st.text(6);
    e->capture = QSize(int(st.integer(7)), int(st.integer(8)));
    e->magnification = st.text(9);
    e->calibration = st.text(10);
    e->checklist = {ColAnswer(st, 11), ColAnswer(st, 12), ColAnswer(st, 13)};
    e->verdict = st.text(14);
    e->pattern = st.text(15);
    e->conclusion = st.text(16);
}

}  // namespace

ExaminationStore::ExaminationStore() = default;
ExaminationStore::~ExaminationStore() { Close(); }

// Returns false so that callers can write "return Fail(...)". Autocommit is off only inside a
// transaction, so the rollback runs just for a method that failed between BEGIN and COMMIT and
// releases its lock.
bool ExaminationStore::Fail(const QString& message)
{
    m_strError = message;
    if (m_db.get() && !sqlite3_get_autocommit(m_db.get()))
        sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

// SQLite's message is copied before the other Fail runs, because the ROLLBACK there would replace
// it.
bool ExaminationStore::Fail()
{
    return Fail(m_db.get() ? QString::fromUtf8(sqlite3_errmsg(m_db.get())) : QStringLiteral("the register is not open"));
}

// The version must match exactly: an older register opened read-only and one with a newer schema
// are both refused. The caller clears the last error beforehand.
bool ExaminationStore::Writable()
{
    if (!m_db.get())
        return Fail();
    if (m_bReadOnly || m_nVersion != kSchemaVersion)
        return Fail(QStringLiteral("the register cannot take examinations"));
    return true;
}

// The connection stays in a local variable until the file has proved to be a register, so an early
// failure leaves the store closed. Any register opened before is closed in every case.
bool ExaminationStore::Open(const QString& registerPath, bool readOnly)
{
    Close();
    m_strError.clear();
    m_bReadOnly = readOnly;
    const QFileInfo fi(registerPath);
    if (!fi.isFile())
        return Fail(registerPath + QStringLiteral(": no such file"));
    // NOMUTEX turns off SQLite's own locking of the connection, so two threads must not use one
    // store at the same time. Without the CREATE flag a missing file is not made.
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    int rc = SQLITE_ERROR;
    SqlConnection db = OpenSql(registerPath, flags, &rc);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails, and the reason is read
        // from it.
        const QString why = db ? QString::fromUtf8(sqlite3_errmsg(db.get())) : QStringLiteral("cannot be opened");
        return Fail(registerPath + QStringLiteral(": ") + why);
    }
    // Set before the first query, so that even the check below waits for a lock held elsewhere.
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    sqlite3_extended_result_codes(db.get(), 1);
    {
        // SQLite reads the file's header only at the first query, so a file that is no database at
        // all is also found out here. count(*) gives a row even for no match, hence the separate
        // test for 0.
        SqlStatement st(db.get(), "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'info'");
        QString why;
        if (!st.ok() || st.step() != SQLITE_ROW)
            why = QString::fromUtf8(sqlite3_errmsg(db.get()));
        else if (st.integer(0) == 0)
            why = QStringLiteral("the file holds no table info");
        if (!why.isEmpty())
            return Fail(registerPath + QStringLiteral(": not a customer register (") + why + u')');
    }
    m_db = std::move(db);
    // The version as found in the file, taken before the upgrade can change it.
    m_nOpenedVersion = SchemaVersion(m_db.get());
    // A read-only register keeps its old schema, which is why the readers test m_nVersion
    // themselves.
    if (!readOnly) {
        QString why;
        if (UpgradeRegister(m_db.get(), &why) == UpgradeResult::Failed) {
            // The connection is closed before Fail, so a register whose upgrade failed is not left
            // open; the reason is already in why.
            Close();
            return Fail(registerPath + QStringLiteral(": cannot be upgraded (") + why + u')');
        }
    }
    // Read again because the upgrade may have changed it. Any result but Failed lets Open succeed,
    // and Writable then decides whether this version can be written.
    m_nVersion = SchemaVersion(m_db.get());
    return true;
}

void ExaminationStore::Close()
{
    // The kept statements belong to this connection. They must go before it closes, and Kept would
    // otherwise hand them out again after the next Open.
    m_stHistory.reset();
    m_stHistoryFindings.reset();
    if (m_db) {
        if (!sqlite3_get_autocommit(m_db.get()))
            sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        m_db.reset();
    }
}

QString ExaminationStore::NewUid()
{
    // 2.25. followed by the UUID's 128 bits as one decimal number.
    const QByteArray bytes = QUuid::createUuid().toRfc4122();
    std::array<quint32, 4> words{};
    // Packs the 16 bytes into four 32-bit words, the most significant first, as the long division
    // below needs.
    for (int i = 0; i < 16; ++i)
        words[size_t(i / 4)] = (words[size_t(i / 4)] << 8) | quint8(bytes[i]);
    QString digits;
    auto zero = [&] { return words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0; };
    // Each round divides the whole 128-bit number by 10 and puts the remainder in front as the
    // next digit. For words 0, 0, 1, 0 (4294967296) the third word leaves remainder 1, and the
    // fourth becomes 4294967296 / 10 = 429496729, remainder 6, so the last digit is 6. The carried
    // remainder is at most 9, so each quotient fits 32 bits again.
    while (!zero()) {
        quint64 rem = 0;
        for (quint32& w : words) {
            const quint64 cur = (rem << 32) | w;
            w = quint32(cur / 10);
            rem = cur % 10;
        }
        digits.prepend(QChar(u'0' + int(rem)));
    }
    // 128 bits give at most 39 digits, so with the prefix the text has at most 44 characters,
    // within the 64 that DICOM allows. Zero would leave no digits and is written as "0".
    return QStringLiteral("2.25.") + (digits.isEmpty() ? QStringLiteral("0") : digits);
}

// The codes stored in examination_file.kind. History tells them apart by the first letter alone,
// so a new code beginning with c or r would be counted there as a clip or a report.
QString ExaminationStore::KindCode(MediaKind k)
{
    return k == MediaKind::Clip ? QStringLiteral("clip") : k == MediaKind::Report ? QStringLiteral("report")
                                                                                 : QStringLiteral("picture");
}

// Words for an answer; the register's own form is the NULL, 1 or 0 of BindAnswer.
QString ExaminationStore::AnswerCode(Answer a)
{
    return a == Answer::Yes ? QStringLiteral("yes") : a == Answer::No ? QStringLiteral("no")
                                                                      : QStringLiteral("not asked");
}

// Gives a customer one examination a day: the latest one of that day is returned if there is one,
// else a new one is inserted. The out pointer must not be null, while continued may be. On failure
// *out keeps its old value.
bool ExaminationStore::StartOrContinue(const ExaminationStart& start, Examination* out, bool* continued)
{
    m_strError.clear();
    if (!Writable())
        return false;
    if (start.customer.isEmpty() || !start.when.isValid())
        return Fail(QStringLiteral("an examination needs a customer and a time"));
    // IMMEDIATE takes the write lock before the SELECT. With a plain BEGIN two programs could both
    // find no examination for the day and both insert one.
    if (sqlite3_exec(m_db.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return Fail();
    const QString day = start.when.date().toString(Qt::ISODate);
    {
        SqlStatement st(m_db.get(), "SELECT " QUORVEL_EXAM_COLUMNS " FROM examination e"
                              " WHERE e.customer = ?1 AND e.day = ?2 ORDER BY e.started DESC, e.id DESC LIMIT 1");
        if (!st.ok() || !st.bind(1, start.customer) || !st.bind(2, day))
            return Fail();
        const int rc = st.step();
        if (rc == SQLITE_ROW) {
            // The stored examination is returned as it is; apart from customer and day, the values
            // in start are not used.
            ReadExamination(st, out);
            if (continued)
                *continued = true;
            sqlite3_exec(m_db.get(), "COMMIT", nullptr, nullptr, nullptr);
            return true;
        }
        if (rc != SQLITE_DONE)
            return Fail();
    }
    Examination e;
    // Copies only the part that Examination inherits from ExaminationStart; the uid and id are set
    // separately.
    static_cast<ExaminationStart&>(e) = start;
    e.uid = NewUid();
    SqlStatement st(m_db.get(), "INSERT INTO examination (uid, customer, started, day, operator, institution, camera,"
                          " capture_width, capture_height, magnification, calibration, acclimatised,"
                          " no_smoking_caffeine, no_manicure) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11,"
                          " ?12, ?13, ?14)");
    // The chain stops at the first bind that fails, and the row is then not inserted. The
    // parameter numbers must follow the column list above.
    const bool bound = st.ok() && st.bind(1, e.uid) && st.bind(2, e.customer) && st.bind(3, TimeText(e.when)) &&
        st.bind(4, day) && st.bind(5, e.op) && st.bind(6, e.institution) && st.bind(7, e.camera) &&
        st.bind(8, e.capture.width()) && st.bind(9, e.capture.height()) && st.bind(10, e.magnification) &&
        st.bind(11, e.calibration) && BindAnswer(st, 12, e.checklist.acclimatised) &&
        BindAnswer(st, 13, e.checklist.noSmokingCaffeine) && BindAnswer(st, 14, e.checklist.noManicure);
    if (!bound || st.step() != SQLITE_DONE)
        return Fail();
    e.id = sqlite3_last_insert_rowid(m_db.get());
    // Only after the commit is the result handed out, so a caller does not see an id that was
    // rolled back.
    if (sqlite3_exec(m_db.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        return Fail();
    *out = e;
    if (continued)
        *continued = false;
    return true;
}

// Returns false both for an unknown id and for a database error; the error text tells them apart.
bool ExaminationStore::Find(qint64 id, Examination* out)
{
    m_strError.clear();
    if (!m_db.get())
        return Fail();
    if (m_nVersion < 1)
        return Fail(QStringLiteral("no such examination"));
    SqlStatement st(m_db.get(), "SELECT " QUORVEL_EXAM_COLUMNS " FROM examination e WHERE e.id = ?1");
    if (!st.ok() || !st.bind(1, id))
        return Fail();
    const int rc = st.step();
    if (rc == SQLITE_ROW) {
        ReadExamination(st, out);
        return true;
    }
    return rc == SQLITE_DONE ? Fail(QStringLiteral("no such examination")) : Fail();
}

// The row is inserted only if its examination exists, by the WHERE EXISTS, so this does not depend
// on foreign keys being enforced. rec.id is set on success only.
bool ExaminationStore::AddMedia(MediaRecord& rec)
{
    m_strError.clear();
    if (!Writable())
        return false;
    SqlStatement st(m_db.get(), "INSERT INTO examination_file (examination, kind, finger, file, taken, width, height,"
                          " um_per_px_x, um_per_px_y, calibration)"
                          " SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10 WHERE EXISTS"
                          " (SELECT 1 FROM examination WHERE id = ?1)");
    const QString finger = FingerCode(rec.finger);
    // An empty finger code is stored as NULL, which marks a file taken with no finger named.
    const bool bound = st.ok() && st.bind(1, rec.examination) && st.bind(2, KindCode(rec.kind)) &&
        (finger.isEmpty() ? st.bindNull(3) : st.bind(3, finger)) && st.bind(4, rec.file) &&
        st.bind(5, TimeText(rec.taken)) && st.bind(6, rec.size.width()) && st.bind(7, rec.size.height()) &&
        st.bind(8, rec.umPerPxX) && st.bind(9, rec.umPerPxY) && st.bind(10, rec.calibration);
    if (!bound || st.step() != SQLITE_DONE)
        return Fail();
    // With an unknown examination the statement still ends normally but inserts no row, so only
    // the change count shows it.
    if (sqlite3_changes(m_db.get()) != 1)
        return Fail(QStringLiteral("no such examination"));
    rec.id = sqlite3_last_insert_rowid(m_db.get());
    return true;
}

// Writes the finding whole. When REPLACE meets a row with the same unique key, that row is dropped
// rather than merged, so f must carry every value that is to remain.
bool ExaminationStore::PutFinding(qint64 examination, const Finding& f)
{
    m_strError.clear();
    if (!Writable())
        return false;
    if (f.finger == Finger::None)
        return Fail(QStringLiteral("a finding needs its finger"));
    SqlStatement st(m_db.get(), "INSERT OR REPLACE INTO finding (examination, finger, density_per_mm, normal, dilated,"
                          " giant, morphology, haemorrhages, avascular, note)"
                          " SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10 WHERE EXISTS"
                          " (SELECT 1 FROM examination WHERE id = ?1)");
    // A density that was not measured is stored as NULL and so stays distinct from 0.
    const bool bound = st.ok() && st.bind(1, examination) && st.bind(2, FingerCode(f.finger)) &&
        (f.densityPerMm ? st.bind(3, *f.densityPerMm) : st.bindNull(3)) && st.bind(4, f.normal) &&
        st.bind(5, f.dilated) && st.bind(6, f.giant) && st.bind(7, f.morphology) && st.bind(8, f.haemorrhages) &&
        st.bind(9, f.avascular ? 1 : 0) && st.bind(10, f.note);
    if (!bound || st.step() != SQLITE_DONE)
        return Fail();
    // Rows removed by REPLACE are not counted, so the count is 1 for a new finding and for a
    // replaced one.
    return sqlite3_changes(m_db.get()) == 1 || Fail(QStringLiteral("no such examination"));
}

// Overwrites all three texts, so an empty argument clears what was there.
bool ExaminationStore::SetConclusion(qint64 examination, const QString& verdict, const QString& pattern,
                                     const QString& text)
{
    m_strError.clear();
    if (!Writable())
        return false;
    SqlStatement st(m_db.get(), "UPDATE examination SET verdict = ?1, pattern = ?2, conclusion = ?3 WHERE id = ?4");
    if (!st.ok() || !st.bind(1, verdict) || !st.bind(2, pattern) || !st.bind(3, text) || !st.bind(4, examination) ||
        st.step() != SQLITE_DONE)
        return Fail();
    // SQLite counts each row the WHERE matches, even if its values stay the same. Saving the same
    // conclusion twice therefore succeeds, and 0 means there is no such examination.
    return sqlite3_changes(m_db.get()) == 1 || Fail(QStringLiteral("no such examination"));
}

bool ExaminationStore::SetStaff(qint64 examination, const QString& op, const QString& institution)
{
    m_strError.clear();
    if (!Writable())
        return false;
    SqlStatement st(m_db.get(), "UPDATE examination SET operator = ?1, institution = ?2 WHERE id = ?3");
    if (!st.ok() || !st.bind(1, op) || !st.bind(2, institution) || !st.bind(3, examination) ||
        st.step() != SQLITE_DONE)
        return Fail();
    return sqlite3_changes(m_db.get()) == 1 || Fail(QStringLiteral("no such examination"));
}

// Fills only what is still blank, each column by itself, so the first device noted stays. A stored
// width of 0 becomes 1280 from a 1280-pixel capture, and a later call with 640 leaves it at 1280.
// An empty camera or calibration leaves the column open for a later call.
bool ExaminationStore::NoteDevice(qint64 examination, const QString& camera, QSize capture, const QString& calibration)
{
    m_strError.clear();
    if (!Writable())
        return false;
    SqlStatement st(m_db.get(),
                    "UPDATE examination SET"
                    " camera = CASE WHEN ifnull(camera, '') = '' THEN ?1 ELSE camera END,"
                    " capture_width = CASE WHEN ifnull(capture_width, 0) <= 0 THEN ?2 ELSE capture_width END,"
                    " capture_height = CASE WHEN ifnull(capture_height, 0) <= 0 THEN ?3 ELSE capture_height END,"
                    " calibration = CASE WHEN ifnull(calibration, '') = '' THEN ?4 ELSE calibration END"
                    " WHERE id = ?5");
    if (!st.ok() || !st.bind(1, camera) || !st.bind(2, qint64(capture.width())) ||
        !st.bind(3, qint64(capture.height())) || !st.bind(4, calibration) || !st.bind(5, examination) ||
        st.step() != SQLITE_DONE)
        return Fail();
    // The row counts as changed even when every CASE kept its old value.
    return sqlite3_changes(m_db.get()) == 1 || Fail(QStringLiteral("no such examination"));
}

// Replaces all three answers together; NotAsked writes NULL and so erases an earlier yes or no.
bool ExaminationStore::SetChecklist(qint64 examination, const Checklist& c)
{
    m_strError.clear();
    if (!Writable())
        return false;
    SqlStatement st(m_db.get(), "UPDATE examination SET acclimatised = ?1, no_smoking_caffeine = ?2, no_manicure = ?3"
                          " WHERE id = ?4");
    if (!st.ok() || !BindAnswer(st, 1, c.acclimatised) || !BindAnswer(st, 2, c.noSmokingCaffeine) ||
        !BindAnswer(st, 3, c.noManicure) || !st.bind(4, examination) || st.step() != SQLITE_DONE)
        return Fail();
    return sqlite3_changes(m_db.get()) == 1 || Fail(QStringLiteral("no such examination"));
}

// Prepares the statement on first use and again if the last attempt failed. The text is ignored
// once the slot is filled, so each slot must go with one fixed query. The slot keeps ownership of
// the returned pointer.
SqlStatement* ExaminationStore::Kept(std::unique_ptr<SqlStatement>& slot, const char* sql)
{
    if (!slot || !slot->ok())
        slot = std::make_unique<SqlStatement>(m_db.get(), sql, unsigned(SQLITE_PREPARE_PERSISTENT));
    return slot->ok() ? slot.get() : nullptr;
}

// Lets a caller that took History without times turn an entry's started text into a time when it
// needs one.
QDateTime ExaminationStore::RegisterTime(const QString& text) { return TextTime(text); }

// Builds one entry for each examination from two queries, the files first and the findings after.
// Without withTimes the start stays as text and is not parsed. After a failure *out may hold part
// of the list.
bool ExaminationStore::History(const QString& customer, std::vector<HistoryEntry>* out, bool withTimes)
{
    m_strError.clear();
    out->clear();
    if (!m_db.get())
        return Fail();
    if (m_nVersion < 1)
        return true;   // an old register: no examinations yet
    // One pass over the examinations and their files, newest first; then the
    // densities of the fingers that have findings.
    SqlStatement* const pst = Kept(m_stHistory, "SELECT " QUORVEL_EXAM_COLUMNS ", f.kind, f.finger, f.file"
                                                " FROM examination e LEFT JOIN examination_file f ON f.examination = e.id"
                                                " WHERE e.customer = ?1 ORDER BY e.started DESC, e.id DESC, f.id");
    SqlStatement* const pfs = Kept(m_stHistoryFindings,
                                   "SELECT n.examination, n.finger, n.density_per_mm FROM finding n"
                                   " JOIN examination e ON e.id = n.examination WHERE e.customer = ?1");
    if (!pst || !pfs)
        return Fail();
    // Resets both kept statements on every way out. A statement left in mid-row would hold its
    // read lock and refuse the bind of the next call.
    struct Rewind {
        SqlStatement* a;
        SqlStatement* b;
        ~Rewind()
        {
            a->reset();
            b->reset();
        }
    } rewind{pst, pfs};
    SqlStatement& st = *pst;
    SqlStatement& fs = *pfs;
    if (!st.bind(1, customer))
        return Fail();
    // From an examination's id to its place in *out, since the findings come in an order of their
    // own.
    std::map<qint64, size_t> index;
    constexpr int kFingers = int(Finger::L5) + 1;
    std::vector<std::array<int, kFingers>> slot;   // per entry: index into fingers + 1, 0 none
    int rc;
    qint64 last = 0;
    while ((rc = st.step()) == SQLITE_ROW) {
        const qint64 id = st.integer(0);
        // The query's order puts all rows of one examination next to each other, so a changed id
        // means a new entry.
        if (out->empty() || last != id) {
            out->emplace_back();
            ReadExamination(st, &out->back().exam, withTimes ? nullptr : &out->back().started);
            index[id] = out->size() - 1;
            slot.push_back({});
            last = id;
        }
        // The kind and finger compared as the bytes they are: 800 rows
        // cost no more than reading them.
        const auto* kind = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), kExamColumns));
        // An examination without files comes from the LEFT JOIN as one row with NULL here; its
        // entry stays, with all counts at 0.
        if (!kind)
            continue;
        HistoryEntry& h = out->back();
        if (kind[0] == 'c') {
            ++h.clips;
            continue;
        }
        if (kind[0] == 'r') {
            ++h.reports;
            continue;
        }
        ++h.pictures;
        const auto* code = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), kExamColumns + 1));
        const Finger f = code ? FingerFromCode(QLatin1StringView(code)) : Finger::None;
        // A picture with no finger counts in the total but gets no finger line.
        if (f == Finger::None)
            continue;
        int& s = slot.back()[size_t(f)];
        // The first picture of a finger adds its line and remembers its place plus one: with two
        // lines already there, s becomes 3 and the line is fingers[2]. Rows come by file id, so
        // the line keeps the file filed first.
        if (!s) {
            h.fingers.push_back({f, 0, st.text(kExamColumns + 2), std::nullopt});
            s = int(h.fingers.size());
        }
        ++h.fingers[size_t(s - 1)].pictures;
    }
    if (rc != SQLITE_DONE)
        return Fail();
    if (!fs.bind(1, customer))
        return Fail();
    while ((rc = fs.step()) == SQLITE_ROW) {
        const auto it = index.find(fs.integer(0));
        // Another connection may add an examination between the two queries; its findings have no
        // entry here and are skipped.
        if (it == index.end())
            continue;
        HistoryEntry& h = (*out)[it->second];
        h.hasFindings = true;
        const Finger f = FingerFromCode(fs.text(1));
        if (f == Finger::None)
            continue;
        int& s = slot[it->second][size_t(f)];
        // A finger with a finding but no picture gets a line with 0 pictures and no file.
        if (!s) {
            h.fingers.push_back({f, 0, QString(), std::nullopt});
            s = int(h.fingers.size());
        }
        if (!fs.isNull(2))
            h.fingers[size_t(s - 1)].densityPerMm = fs.real(2);
    }
    if (rc != SQLITE_DONE)
        return Fail();
    // Lines were added in order of first appearance and are now put in Finger order. This must
    // wait until both queries are done, because slot holds places in the unsorted lists.
    for (HistoryEntry& h : *out)
        std::sort(h.fingers.begin(), h.fingers.end(),
                  [](const HistoryEntry::FingerLine& a, const HistoryEntry::FingerLine& b) { return a.finger < b.finger; });
    return true;
}

// Lists the files in the order they were filed. An examination without files, or an unknown id,
// gives an empty list and true; after a database error *out may hold the rows read so far.
bool ExaminationStore::Media(qint64 examination, std::vector<MediaRecord>* out)
{
    m_strError.clear();
    out->clear();
    if (!m_db.get())
        return Fail();
    if (m_nVersion < 1)
        return true;
    SqlStatement st(m_db.get(), "SELECT id, kind, finger, file, taken, width, height, um_per_px_x, um_per_px_y,"
                          " calibration FROM examination_file WHERE examination = ?1 ORDER BY id");
    if (!st.ok() || !st.bind(1, examination))
        return Fail();
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        MediaRecord r;
        r.id = st.integer(0);
        r.examination = examination;
        r.kind = KindFromCode(st.text(1));
        r.finger = FingerFromCode(st.text(2));
        r.file = st.text(3);
        r.taken = TextTime(st.text(4));
        r.size = QSize(int(st.integer(5)), int(st.integer(6)));
        r.umPerPxX = st.real(7);
        r.umPerPxY = st.real(8);
        r.calibration = st.text(9);
        out->push_back(r);
    }
    return rc == SQLITE_DONE || Fail();
}

// The array is indexed by the Finger value. Clips and reports are left out by the query.
bool ExaminationStore::PictureCounts(qint64 examination, std::array<int, int(Finger::L5) + 1>* out)
{
    m_strError.clear();
    out->fill(0);
    if (!m_db.get())
        return Fail();
    if (m_nVersion < 1)
        return true;
    SqlStatement st(m_db.get(), "SELECT finger, count(*) FROM examination_file WHERE examination = ?1"
                                " AND kind = 'picture' GROUP BY finger");
    if (!st.ok() || !st.bind(1, examination))
        return Fail();
    int rc;
    // Adds instead of assigning, so groups whose codes read as the same Finger are summed.
    while ((rc = st.step()) == SQLITE_ROW)
        (*out)[size_t(FingerFromCode(st.text(0)))] += int(st.integer(1));
    return rc == SQLITE_DONE || Fail();
}

bool ExaminationStore::Findings(qint64 examination, std::vector<Finding>* out)
{
    m_strError.clear();
    out->clear();
    if (!m_db.get())
        return Fail();
    if (m_nVersion < 1)
        return true;
    SqlStatement st(m_db.get(), "SELECT finger, density_per_mm, normal, dilated, giant, morphology, haemorrhages,"
                          " avascular, note FROM finding WHERE examination = ?1");
    if (!st.ok() || !st.bind(1, examination))
        return Fail();
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        Finding f;
        f.finger = FingerFromCode(st.text(0));
        // A NULL density leaves the optional empty instead of turning into 0.
        if (!st.isNull(1))
            f.densityPerMm = st.real(1);
        f.normal = int(st.integer(2));
        f.dilated = int(st.integer(3));
        f.giant = int(st.integer(4));
        f.morphology = st.text(5);
        f.haemorrhages = int(st.integer(6));
        f.avascular = st.integer(7) != 0;
        f.note = st.text(8);
        out->push_back(f);
    }
    if (rc != SQLITE_DONE)
        return Fail();
    // The query asks for no order, so the findings are put in Finger order here, as History does
    // for its lines.
    std::sort(out->begin(), out->end(), [](const Finding& a, const Finding& b) { return a.finger < b.finger; });
    return true;
}

// The examination just before the given one in History's order, by start and then by id: of two
// that started in the same second with ids 7 and 9, 7 comes before 9. Returns 0 when there is
// none.
qint64 ExaminationStore::Previous(const QString& customer, qint64 examination)
{
    m_strError.clear();
    if (!m_db.get() || m_nVersion < 1)
        return 0;
    SqlStatement st(m_db.get(), "SELECT p.id FROM examination p, examination e WHERE e.id = ?2 AND p.customer = ?1"
                          " AND (p.started < e.started OR (p.started = e.started AND p.id < e.id))"
                          " ORDER BY p.started DESC, p.id DESC LIMIT 1");
    // The comma runs Fail for its message and then returns 0 in place of its false.
    if (!st.ok() || !st.bind(1, customer) || !st.bind(2, examination))
        return Fail(), 0;
    return st.step() == SQLITE_ROW ? st.integer(0) : 0;
}

}  // namespace exam
