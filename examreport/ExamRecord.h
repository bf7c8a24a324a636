#pragma once
// The examination report's findings and document, read from and written to
// the customer's clinical record: each finger's findings, the conclusion,
// the pictures with their scale and the operator's count, and the follow-up
// against the customer's previous examination.
#include "examination/ExaminationStore.h"
#include "examreport/FindingsDlg.h"

namespace exam {

// Codes the register keeps.
QString MorphologyCode(Morphology m);
Morphology MorphologyFromCode(const QString& code);
QString PatternCode(Pattern p);
Pattern PatternFromCode(const QString& code);
// "<verdict>;<rule>;<finger>", e.g. "scleroderma;giants;R4".
QString VerdictCode(const FastTrackResult& r, const std::vector<ExamFinger>& fingers);

// The findings of an examination: every finger of the standard list, those
// with findings or pictures marked examined; a finger with pictures and no
// findings yet is prefilled from the operator's count on its pictures.
ExamFindings LoadFindings(ExaminationStore& store, qint64 examination, const QString& pictureFolder);
// Each examined finger's findings and the conclusion, the computed verdict
// kept beside the chosen pattern. False with store.Error() on failure.
bool SaveFindings(ExaminationStore& store, qint64 examination, const ExamFindings& findings);

struct ReportCustomer {
    QString number, fullName, birthDate, sex;
};

// Everything the document shows. `pictureFolder` is the customer's picture
// folder; the previous examination's pictures are found there too.
// `align`: the follow-up's earlier pictures registered onto the current ones.
ExamReportContent BuildReportContent(ExaminationStore& store, qint64 examination, const ReportCustomer& customer,
                                     const QString& pictureFolder, bool align);

// The count the operator made on a snapshot, from its sidecar: the marks to
// draw and, when it was evaluable, the density and the classes.
struct SidecarCount {
    bool present = false, notEvaluable = false;
    double densityPerMm = 0;
    int normal = 0, dilated = 0, giant = 0;
    std::vector<PictureMark> marks;
};
SidecarCount ReadSidecarCount(const QString& picturePath);

}  // namespace exam
