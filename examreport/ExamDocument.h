#pragma once
// The nail-fold capillaroscopy examination report as a flat OpenDocument
// text: identity and context, preparation, device and calibration, a table
// of the fingers' findings, each finger's pictures with a scale bar, the
// conclusion beside the Fast Track rule, and the follow-up against the
// customer's earlier examination. Every label comes from the language pack.
#include "examination/Checklist.h"
#include "examreport/FastTrack.h"

#include <QByteArray>
#include <QImage>
#include <QLineF>
#include <QPointF>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace exam {

// The clinician's choice; never computed.
enum class Pattern { NotChosen, Normal, NonSpecific, SclerodermaEarly, SclerodermaActive, SclerodermaLate, NotEvaluable };

// What is drawn on a picture in the document: the count's marks and the
// measuring lines, in picture pixels.
struct PictureMark {
    enum Kind { Apex, Line } kind = Apex;
    QPointF a, b;
};

struct ExamPicture {
    QImage image;                 // the snapshot as saved
    double umPerPx = 0;           // its scale; 0: no scale bar
    std::vector<PictureMark> marks;
};

struct ExamFinger {
    QString key;                  // "R2" .. "L5", "R1"/"L1" for thumbs
    bool examined = false;
    FingerFindings findings;
    int haemorrhages = 0;
    bool avascular = false;
    QString note;
    std::vector<ExamPicture> pictures;   // the ones chosen for the report
};

struct FollowUpFinger {
    QString key;
    std::optional<double> densityThen, densityNow;
    int giantsThen = 0, giantsNow = 0;
    bool examinedThen = false, examinedNow = false;
    QImage earlier, current;      // side by side; earlier already aligned when asked
    bool aligned = false;
};

struct ExamReportContent {
    QString number, fullName, birthDate, sex;
    QString institution, operatorName, date;
    Answer acclimatised = Answer::NotAsked, noSmokingCaffeine = Answer::NotAsked,
           noManicure = Answer::NotAsked;
    QString camera, magnification, captureSize, calibrationId;
    double umPerPx = 0;
    std::vector<ExamFinger> fingers;
    Pattern chosen = Pattern::NotChosen;
    QString conclusionText;
    // The follow-up: empty when there is no earlier examination.
    QString earlierDate;
    std::vector<FollowUpFinger> followUp;
    // Chinese, Japanese and Korean text: font and language of the pack.
    QString asianFont = QStringLiteral("Noto Sans CJK SC");
    QString asianLanguage = QStringLiteral("zh"), asianCountry = QStringLiteral("CN");
};

using TextLookup = std::function<QString(const char* key)>;

// One finger of the follow-up from the two examinations' findings and their
// pictures; with `align`, the earlier picture is registered onto the current
// one so the same loops line up (left as it was when they cannot be aligned).
FollowUpFinger MakeFollowUp(const ExamFinger& earlier, const ExamFinger& current, const QImage& earlierPicture,
                            const QImage& currentPicture, bool align);

// The earlier picture laid onto the current one's frame; null when the two
// do not show enough of the same place.
QImage AlignedEarlier(const QImage& earlier, const QImage& current);

// The Fast Track result of the examination's evaluable fingers.
FastTrackResult ExamVerdict(const ExamReportContent& c);

// The picture as the document shows it: the marks and a scale bar of a
// round length (about a fifth of the width) with its length written on it.
QImage DrawReportPicture(const ExamPicture& p, const QString& barFormat);

QByteArray BuildExamFodt(const ExamReportContent& c, const TextLookup& text);

// The pack's key of a finger ("IDS_EXAM_FINGER_R2"), of an answer, a pattern,
// a verdict and a rule.
const char* FingerTextKey(const QString& key);
const char* AnswerTextKey(Answer a);
const char* PatternTextKey(Pattern p);
const char* VerdictTextKey(Verdict v);
const char* RuleTextKey(Rule r);
const char* MorphologyTextKey(Morphology m);

// "verdict (reason)", and with the deciding finger's name when one decided,
// in the pack's own punctuation.
QString VerdictLine(const TextLookup& text, const FastTrackResult& r, const QString& decidingFinger = QString());

}  // namespace exam
