#pragma once
// A clinical record for the examination report's tests: a real register
// file, examinations started through the store, and snapshots of a
// generated capillary field with their sidecars and the operator's count.
#include "../examination/RegisterFixture.h"
#include "analysis/Synthetic.h"
#include "examreport/ExamRecord.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>

namespace exam_test {

using namespace exam;

class RecordFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(regfix::MakeOldRegister(path, {{"0005", "María-José Éléonore Pérez Sanz"}}));
        ASSERT_TRUE(store.Open(path)) << store.Error().toStdString();
        ASSERT_TRUE(QDir().mkpath(folder));
    }
    qint64 Start(const QDateTime& when)
    {
        ExaminationStart s;
        s.customer = "0005";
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
        return e.id;
    }
    // A snapshot of the field `seed` seen at `shift`, with its sidecar and
    // count; the loops set in `missing` had not grown yet.
    void Snap(qint64 exam, Finger f, const QString& file, unsigned seed, QPoint shift, const QJsonObject& count,
              unsigned missing = 0)
    {
        static std::map<std::pair<unsigned, unsigned>, cv::Mat> scenes;
        const std::pair key(seed, missing);
        if (!scenes.count(key))
            scenes[key] = qa::MakeField(cv::Size(1600, 1200), seed, 1.0, missing);
        const cv::Mat crop = scenes[key](cv::Rect(160 + shift.x(), 240 + shift.y(), 1280, 720)).clone();
        const QImage img = QImage(crop.data, crop.cols, crop.rows, int(crop.step), QImage::Format_BGR888).copy();
        ASSERT_TRUE(img.save(QDir(folder).filePath(file), "BMP"));
        QJsonObject side{{"um_per_px_x", 0.8}, {"um_per_px_y", 0.8}, {"calibration", "cal-1"},
                         {"measurements", QJsonArray()}};
        if (!count.isEmpty())
            side["capillary_count"] = count;
        QFile j(QDir(folder).filePath(QFileInfo(file).completeBaseName() + ".json"));
        ASSERT_TRUE(j.open(QIODevice::WriteOnly));
        j.write(QJsonDocument(side).toJson());
        j.close();
        MediaRecord m;
        m.examination = exam;
        m.kind = MediaKind::Picture;
        m.finger = f;
        m.file = file;
        m.taken = QDateTime::currentDateTime();
        m.size = {1280, 720};
        m.umPerPxX = m.umPerPxY = 0.8;
        m.calibration = "cal-1";
        ASSERT_TRUE(store.AddMedia(m)) << store.Error().toStdString();
    }
    static QJsonObject Count(double density, int normal, int giant)
    {
        QJsonArray caps;
        for (int i = 0; i < normal + giant; ++i)
            caps.append(QJsonObject{{"x", 100.0 + 40 * i}, {"y", 200.0}, {"apex_um", i < normal ? 12.0 : 60.0},
                                    {"class", i < normal ? "normal" : "giant"}});
        return QJsonObject{{"not_evaluable", false}, {"density_per_mm", density}, {"row_mm", 1.0},
                           {"bracket", QJsonArray{QJsonArray{80.0, 210.0}, QJsonArray{1330.0, 210.0}}}, {"capillaries", caps}};
    }
    QTemporaryDir tmp;
    QString path = tmp.path() + "/UserData.mdb";
    QString folder = tmp.path() + "/Guests-Image/0005 María-José Éléonore Pérez Sanz";
    ExaminationStore store;
};

}  // namespace exam_test
