#pragma once
// What the detection window files pictures and clips into, and what it says
// when one is filed.
#include "examination/ExaminationStore.h"
#include "examination/Finger.h"

#include <QMetaType>
#include <QString>

namespace exam {

// The customer's examination of the day. id 0: none (the guest, or the
// register could not be opened); nothing is filed in the register then.
struct CurrentExamination {
    qint64 id = 0;
    QString uid;        // "2.25.<decimal>", the study's identifier; empty with id 0
    QString customer;   // the customer's Number text; empty for the guest
    bool IsNone() const { return id == 0; }
};

// One picture or clip the detection window filed: the file and its sidecar
// are on disk and, with an examination, its examination_file row written.
struct FiledMedia {
    QString path;   // absolute
    MediaKind kind = MediaKind::Picture;
    Finger finger = Finger::None;   // the finger named when it was taken
    qint64 examination = 0;         // 0: not in the register
    QString examinationUid;
    qint64 row = 0;                 // examination_file.id, 0 when not in the register
};

}  // namespace exam

Q_DECLARE_METATYPE(exam::FiledMedia)
