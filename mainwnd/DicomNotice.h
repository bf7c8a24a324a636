#pragma once
// The PACS outbox in the detection window, unobtrusively: one line of small
// text at the foot of the title band saying how many objects wait and the
// last error, and the connection test the title band's menu offers.
// Exists only when the settings name a PACS. UI thread only: the outbox's
// changes arrive as the service's outboxChanged, which is delivered on the
// service's (the UI) thread whichever thread the sender ran on.
#include "dicom/DicomOutbox.h"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

class DicomService;

class DicomNotice : public QLabel {
    Q_OBJECT
public:
    // Child of `window`, kept at the foot of `band` (the title band) as it moves.
    DicomNotice(DicomService& service, QWidget* band, QWidget* window);

    // The line for a status, in the active pack's language.
    static QString StatusText(const DicomOutbox::Status& s);
    // C-ECHO in the background; the answer comes as a message box (not
    // modal: the window keeps running) and the line says it meanwhile.
    void TestConnection();
    QMessageBox* ResultBox() const { return m_result; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void Place();
    void Refresh();
    void ShowEcho(bool ok, const QString& text);

    DicomService& m_service;
    QPointer<QWidget> m_band;
    QTimer m_coalesce;   // a draining outbox changes many times a second
    bool m_bTesting = false;
    QPointer<QMessageBox> m_result;
};
