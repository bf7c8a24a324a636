#include "compare/FrameTimeDlg.h"

#include "app/DialogUnits.h"
#include "app/QuorvelApp.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMetaObject>
#include <QPalette>
#include <QPointer>
#include <QThread>

CFrameTimeDlg::CFrameTimeDlg(QWidget* parent) : QDialog(parent, Qt::Widget)
{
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
}

void CFrameTimeDlg::SetClockText(const QString& text)
{
    if (QThread::currentThread() == thread()) {
        m_pClock->setText(text);
        return;
    }
    QPointer<QLabel> clock(m_pClock);
    QMetaObject::invokeMethod(m_pClock, [clock, text] {
        if (clock)
            clock->setText(text);
    }, Qt::QueuedConnection);
}

QString CFrameTimeDlg::ClockText() const
{
    return m_pClock->text();
}
