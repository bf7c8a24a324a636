#pragma once
// Frame-time window (dialog 278): a strip with the local date and time
// (static 1108) laid over the top-left corner of the live picture. It is a
// child window of the window that creates it; the owner moves it (250 x 30)
// and calls FitText() after each move.
#include <QDialog>
#include <QString>

class QLabel;

class CFrameTimeDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int IDD = 278;
    static constexpr int kClockId = 1108;

    explicit CFrameTimeDlg(QWidget* parent = nullptr);

    // Lays 1108 over the whole client area again.
    void FitText();
    // The clock text. Safe from any thread: off the UI thread the text is
    // handed over with a queued call. The caller keeps the window alive
    // while its threads may call this.
    void SetClockText(const QString& text);
    QString ClockText() const;
    QLabel* Clock() const { return m_pClock; }

    // Colours of 1108: white text on the stock grey brush. The text
    // background colour (151, 151, 151) is set but never shows, as the text
    // is drawn transparently.
    static QColor TextColour() { return QColor(255, 255, 255); }
    static QColor BackgroundBrush() { return QColor(128, 128, 128); }
    static QColor TextBackground() { return QColor(151, 151, 151); }

private:
    void FitFont();

    QLabel* m_pClock = nullptr;
};
