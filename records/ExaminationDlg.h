#pragma once
// One earlier examination of a customer, opened from the history: its
// preparation, its pictures finger by finger, its clips and its reports;
// a double click opens the file itself (a report is reopened, not rebuilt).
#include "examination/ExaminationStore.h"

#include <QDialog>
#include <QString>

class QListWidget;
class QListWidgetItem;
namespace exam {
class ThumbnailLoader;
}

class CExaminationDlg : public QDialog {
    Q_OBJECT
public:
    CExaminationDlg(exam::ExaminationStore& store, qint64 examination, const QString& number, const QString& name,
                    QWidget* parent = nullptr);

    QListWidget* Pictures() const { return m_pictures; }
    QListWidget* Files() const { return m_files; }
    // The path a double click on that item opens (tests).
    static QString ItemPath(const QListWidgetItem* item);

private:
    void Open(QListWidgetItem* item);
    QListWidget* m_pictures = nullptr;   // by finger, thumbnails
    QListWidget* m_files = nullptr;      // clips, then reports
    exam::ThumbnailLoader* m_pLoader = nullptr;   // child of this
};
