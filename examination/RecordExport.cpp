#include "examination/RecordExport.h"
#include "examination/CustomerFolder.h"
#include "examination/ExaminationStore.h"
#include "examination/Sql.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <map>

namespace exam {

namespace {


QJsonObject FindingJson(const Finding& f)
{
    QJsonObject o;
    o["density_per_mm"] = f.densityPerMm ? QJsonValue(*f.densityPerMm) : QJsonValue();
    o["evaluable"] = f.densityPerMm.has_value();
    o["normal"] = f.normal;
    o["dilated"] = f.dilated;
    o["giant"] = f.giant;
    o["morphology"] = f.morphology;
    o["haemorrhages"] = f.haemorrhages;
    o["avascular"] = f.avascular;
    o["note"] = f.note;
    return o;
}

}  // namespace

ExportResult ExportRecord(const QString& registerPath, const QString& customerNumber, QByteArray* json,
                          QString* error)
{
    ExaminationStore store;
    if (!store.Open(registerPath, true)) {
        *error = store.Error();
        return ExportResult::NotARegister;
    }
    sqlite3* db = store.Handle();
    // The number as the register writes it: 5 is 0005.
    bool isNumber = false;
    const int n = customerNumber.trimmed().toInt(&isNumber);
    const QString number = isNumber && n >= 0 ? QString::asprintf("%04d", n) : customerNumber;
    QJsonObject customer;
    {
        SqlStatement st(db, "SELECT \"Number\", \"Name\", \"Sex\", \"Age\", \"Birthday\", \"Phone\", \"Email\","
                            " \"Address\", \"Operator\", \"Remark\" FROM info WHERE \"Number\" = ?1"
                            " ORDER BY rowid LIMIT 1");
        if (!st.ok() || !st.bind(1, number)) {
            *error = registerPath + QStringLiteral(": not a customer register (") +
                QString::fromUtf8(sqlite3_errmsg(db)) + u')';
            return ExportResult::NotARegister;
        }
        const int rc = st.step();
        if (rc == SQLITE_DONE) {
            *error = QStringLiteral("no customer with the number ") + number + QStringLiteral(" in ") + registerPath;
            return ExportResult::UnknownCustomer;
        }
        if (rc != SQLITE_ROW) {
            *error = registerPath + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(db));
            return ExportResult::NotARegister;
        }
        static const char* const keys[] = {"number", "name", "sex", "age", "birthday",
                                           "phone", "email", "address", "operator", "remark"};
        for (int i = 0; i < 10; ++i)
            customer[keys[i]] = st.text(i);
        customer["sex"] = st.text(2) == QLatin1String("0") ? "male" : "female";
    }
    const QString folder = CustomerFolderName(customer["number"].toString(), customer["name"].toString());
    const QString image = QStringLiteral("Guests-Image/") + folder + u'/';
    const QString video = QStringLiteral("Guests-Video/") + folder + u'/';

    std::vector<HistoryEntry> history;
    if (!store.History(number, &history)) {
        *error = registerPath + QStringLiteral(": ") + store.Error();
        return ExportResult::NotARegister;
    }
    QJsonArray exams;
    // Oldest first, as a record reads.
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        const Examination& e = it->exam;
        QJsonObject o;
        o["id"] = e.id;
        o["uid"] = e.uid;
        o["start"] = e.when.toString(Qt::ISODate);
        o["operator"] = e.op;
        o["institution"] = e.institution;
        o["camera"] = e.camera;
        o["capture"] = QJsonObject{{"width", e.capture.width()}, {"height", e.capture.height()}};
        o["magnification"] = e.magnification;
        o["calibration"] = e.calibration;
        o["checklist"] = QJsonObject{{"acclimatised", ExaminationStore::AnswerCode(e.checklist.acclimatised)},
                                     {"no_smoking_caffeine", ExaminationStore::AnswerCode(e.checklist.noSmokingCaffeine)},
                                     {"no_manicure", ExaminationStore::AnswerCode(e.checklist.noManicure)}};
        o["conclusion"] = e.verdict.isEmpty() && e.pattern.isEmpty() && e.conclusion.isEmpty()
            ? QJsonValue()
            : QJsonValue(QJsonObject{{"verdict", e.verdict}, {"pattern", e.pattern}, {"text", e.conclusion}});
        std::vector<MediaRecord> media;
        std::vector<Finding> findings;
        if (!store.Media(e.id, &media) || !store.Findings(e.id, &findings)) {
            *error = registerPath + QStringLiteral(": ") + store.Error();
            return ExportResult::NotARegister;
        }
        // Per finger, in finger order; pictures without a finger under null.
        std::map<int, QJsonObject> fingers;
        auto fingerObject = [&](Finger f) -> QJsonObject& {
            QJsonObject& fo = fingers[int(f)];
            if (fo.isEmpty()) {
                fo["finger"] = f == Finger::None ? QJsonValue() : QJsonValue(FingerCode(f));
                fo["pictures"] = QJsonArray();
                fo["clips"] = QJsonArray();
                fo["findings"] = QJsonValue();
            }
            return fo;
        };
        QJsonArray reports;
        for (const MediaRecord& m : media) {
            if (m.kind == MediaKind::Report) {
                reports.append(image + m.file);
                continue;
            }
            QJsonObject mo;
            mo["path"] = (m.kind == MediaKind::Clip ? video : image) + m.file;
            mo["taken"] = m.taken.toString(Qt::ISODate);
            mo["width"] = m.size.width();
            mo["height"] = m.size.height();
            mo["um_per_px_x"] = m.umPerPxX;
            mo["um_per_px_y"] = m.umPerPxY;
            mo["calibration"] = m.calibration;
            QJsonObject& fo = fingerObject(m.finger);
            const char* key = m.kind == MediaKind::Clip ? "clips" : "pictures";
            QJsonArray list = fo[key].toArray();
            list.append(mo);
            fo[key] = list;
        }
        for (const Finding& f : findings)
            fingerObject(f.finger)["findings"] = FindingJson(f);
        QJsonArray fingerList;
        for (auto& [k, fo] : fingers)
            if (k != int(Finger::None))
                fingerList.append(fo);
        if (fingers.count(int(Finger::None)))
            fingerList.append(fingers[int(Finger::None)]);
        o["fingers"] = fingerList;
        o["reports"] = reports;
        exams.append(o);
    }
    QJsonObject root;
    root["customer"] = customer;
    root["examinations"] = exams;
    *json = QJsonDocument(root).toJson(QJsonDocument::Indented);
    return ExportResult::Written;
}

}  // namespace exam
