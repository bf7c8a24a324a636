#pragma once
// The customer's clinical record: examinations (one visit of one customer),
// the pictures, clips and reports taken in them by finger, the findings per
// finger and the conclusion, in the register file beside `info`.
// One store per thread; each write is one transaction, so a sudden death
// leaves the register as it was before or after the write.
#include "examination/Checklist.h"
#include "examination/Finger.h"
#include "examination/Sql.h"

#include <QDate>
#include <QDateTime>
#include <QSize>
#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <vector>

struct sqlite3;

namespace exam {

class SqlStatement;

struct ExaminationStart {
    QString customer;   // the customer's Number text
    QDateTime when;     // local time
    QString op, institution, camera;
    QSize capture;
    QString magnification, calibration;
    Checklist checklist;
};

struct Examination : ExaminationStart {
    qint64 id = 0;
    // "2.25.<decimal UUID>": a UID in the form DICOM study identifiers take,
    // made once when the examination starts.
    QString uid;
    QString verdict, pattern, conclusion;
};

enum class MediaKind { Picture, Clip, Report };

struct MediaRecord {
    qint64 id = 0;
    qint64 examination = 0;
    MediaKind kind = MediaKind::Picture;
    Finger finger = Finger::None;
    QString file;       // file name inside the customer's picture (clip) folder
    QDateTime taken;
    QSize size;
    double umPerPxX = 0, umPerPxY = 0;
    QString calibration;
};

struct Finding {
    Finger finger = Finger::None;
    std::optional<double> densityPerMm;   // none: not evaluable
    int normal = 0, dilated = 0, giant = 0;
    QString morphology;   // "normal", "non-specific", "abnormal"; empty: not said
    int haemorrhages = 0;
    bool avascular = false;
    QString note;
};

// One line of a customer's history.
struct HistoryEntry {
    Examination exam;
    struct FingerLine {
        Finger finger = Finger::None;
        int pictures = 0;
        QString firstPicture;   // the file of the finger's first picture, for its thumbnail
        std::optional<double> densityPerMm;
    };
    std::vector<FingerLine> fingers;   // right hand thumb to little finger, then the left
    // Without times (see History): exam.when as the register holds it.
    QString started;
    int pictures = 0, clips = 0, reports = 0;
    bool hasFindings = false;
};

class ExaminationStore {
public:
    ExaminationStore();
    ~ExaminationStore();
    ExaminationStore(const ExaminationStore&) = delete;
    ExaminationStore& operator=(const ExaminationStore&) = delete;

    // Opens the register (which must exist and hold `info`) and upgrades it
    // when it is older. readOnly: never written, an old register reads as
    // one without examinations.
    bool Open(const QString& registerPath, bool readOnly = false);
    void Close();
    bool IsOpen() const { return m_db != nullptr; }
    const QString& Error() const { return m_strError; }
    // The schema version the file had when it was opened.
    int OpenedVersion() const { return m_nOpenedVersion; }

    // The customer's examination of start.when's day, else a new one.
    // `continued` says which.
    bool StartOrContinue(const ExaminationStart& start, Examination* out, bool* continued = nullptr);
    bool Find(qint64 id, Examination* out);
    // Fills rec.id.
    bool AddMedia(MediaRecord& rec);
    // Replaces the finding of that finger.
    bool PutFinding(qint64 examination, const Finding& f);
    bool SetConclusion(qint64 examination, const QString& verdict, const QString& pattern, const QString& text);
    bool SetChecklist(qint64 examination, const Checklist& c);
    bool SetStaff(qint64 examination, const QString& op, const QString& institution);
    // The camera, capture size and calibration as the first filed picture
    // found them; what the examination already holds is kept.
    bool NoteDevice(qint64 examination, const QString& camera, QSize capture, const QString& calibration);

    // Newest first. withTimes false: exam.when is left invalid and `started`
    // holds its text, for RegisterTime when it is wanted (a list makes only
    // the ones it shows; each local time costs a look at the zone file).
    bool History(const QString& customer, std::vector<HistoryEntry>* out, bool withTimes = true);
    // A time as the register holds it ("yyyy-MM-ddTHH:mm:ss", local).
    static QDateTime RegisterTime(const QString& text);
    bool Media(qint64 examination, std::vector<MediaRecord>* out);
    // The examination's pictures per finger, indexed by Finger (None: taken
    // without one); counted by the register, not read row by row.
    bool PictureCounts(qint64 examination, std::array<int, int(Finger::L5) + 1>* out);
    bool Findings(qint64 examination, std::vector<Finding>* out);
    // The customer's latest examination started before `examination`; 0 when none.
    qint64 Previous(const QString& customer, qint64 examination);

    static QString NewUid();
    static QString KindCode(MediaKind k);
    static QString AnswerCode(Answer a);   // "yes", "no", "not asked"

    sqlite3* Handle() const { return m_db.get(); }

private:
    bool Fail();
    bool Fail(const QString& message);
    bool Writable();
    // A statement prepared once per connection and kept for the next run.
    SqlStatement* Kept(std::unique_ptr<SqlStatement>& slot, const char* sql);

    exam::SqlConnection m_db;   // the open register; closed by Close() or with this object
    // The history's two queries: a customer window runs them on every selection.
    std::unique_ptr<SqlStatement> m_stHistory, m_stHistoryFindings;
    QString m_strError;
    bool m_bReadOnly = false;
    int m_nOpenedVersion = 0;
    int m_nVersion = 0;   // after the upgrade at Open
};

}  // namespace exam
