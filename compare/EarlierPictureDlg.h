#pragma once
// Choosing the right pane's picture in a follow-up: the pictures of the
// finger under way from the customer's earlier examination, as thumbnails
// (decoded off the window's thread), before any file dialog.
#include "examination/FollowUp.h"

#include <QDialog>
#include <QString>

class QListWidget;
class QPushButton;
namespace exam {
class ThumbnailLoader;
}

class CEarlierPictureDlg : public QDialog {
    Q_OBJECT
public:
    // Results besides Rejected: a picture chosen, or the file dialog asked for.
    enum { kChosen = QDialog::Accepted, kOther = 2 };

    // `folder`: the customer's picture folder the records name files in.
    CEarlierPictureDlg(const exam::EarlierPictures& earlier, exam::Finger finger, const QString& folder,
                       QWidget* parent = nullptr);

    QString ChosenPath() const;
    QListWidget* List() const { return m_list; }
    exam::ThumbnailLoader* Loader() const { return m_pLoader; }
    QPushButton* ShowButton() const { return m_btnShow; }
    QPushButton* OtherButton() const { return m_btnOther; }

    static QString FingerName(exam::Finger f);

private:
    void FillThumbnails();

    exam::ThumbnailLoader* m_pLoader;   // child of this
    QListWidget* m_list = nullptr;
    QPushButton* m_btnShow = nullptr;
    QPushButton* m_btnOther = nullptr;
};
