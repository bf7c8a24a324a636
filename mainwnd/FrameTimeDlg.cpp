#include "mainwnd/FrameTimeDlg.h"

#include "app/DialogUnits.h"
#include "app/QuorvelApp.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <algorithm>
#include <QLabel>
#include <QMetaObject>
#include <QPalette>
#include <QPointer>
#include <QThread>

CFrameTimeDlg::CFrameTimeDlg(QWidget* parent) : QDialog(parent)
{
    // A child window over the video area, not a dialog window of its own.
    setWindowFlags(Qt::Widget);
    setObjectName(QString::number(IDD));
    setModal(false);
    resize(MapDialogSize(309, 29));

    m_pClock = new QLabel(this);
    m_pClock->setObjectName(QString::number(kClockId));
    m_pClock->setAlignment(Qt::AlignCenter);
    m_pClock->setAutoFillBackground(true);
    QPalette pal = m_pClock->palette();
    pal.setColor(QPalette::Window, BackgroundBrush());
    pal.setColor(QPalette::WindowText, TextColour());
    m_pClock->setPalette(pal);
    // Its own style sheet, so that an owner's style sheet does not recolour it.
    m_pClock->setStyleSheet(QStringLiteral("color: rgb(255,255,255); background-color: rgb(128,128,128);"));

    // OnInitDialog: the clock covers the client area in the 30-pixel clock font.
    QFont clockFont = theApp().m_fontClock;
    if (clockFont.pixelSize() <= 0)
        clockFont = CQuorvelApp::MakeTahoma(30);
    m_pClock->setFont(clockFont);
    FitText();
}

void CFrameTimeDlg::FitText()
{
    m_pClock->setGeometry(rect());
    FitFont();
}

// Where the clock font is substituted by a wider one, the text is condensed
// until it fits the strip instead of being cut off at both ends.
void CFrameTimeDlg::FitFont()
{
    QFont f = m_pClock->font();
    f.setStretch(QFont::Unstretched);
    const int avail = m_pClock->width() - 2;
    const int need = QFontMetrics(f).horizontalAdvance(m_pClock->text());
    if (need > avail && avail > 0) {
        // Synthetic stretching is not exact: narrow step by step.
        for (int stretch = std::max(50, avail * 100 / need); stretch >= 50; stretch -= 2) {
            f.setStretch(stretch);
            if (QFontMetrics(f).horizontalAdvance(m_pClock->text()) <= avail)
                break;
        }
    }
    if (f != m_pClock->font())
        m_pClock->setFont(f);
}

void CFrameTimeDlg::SetClockText(const QString& text)
{
    if (QThread::currentThread() == thread()) {
        m_pClock->setText(text);
        FitFont();
        return;
    }
    QPointer<CFrameTimeDlg> self(this);
    QMetaObject::invokeMethod(this, [self, text] {
        if (self)
            self->SetClockText(text);
    }, Qt::QueuedConnection);
}

QString CFrameTimeDlg::ClockText() const
{
    return m_pClock->text();
}
