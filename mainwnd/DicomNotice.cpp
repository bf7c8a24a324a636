/*
 * Shows the outbox state as one elided line over the title band and reports connection tests.
 * Outbox changes start m_coalesce, whose timeout calls Refresh; band moves reach Place through the
 * event filter, and Place also ends in Refresh because the elided text depends on the width.
 * TestConnection raises m_bTesting, which holds Refresh off until echoDone brings ShowEcho.
 */
#include "mainwnd/DicomNotice.h"

#include "app/DialogBuilder.h"
#include "dicom/DicomService.h"

#include <QEvent>
#include <QMessageBox>

using dialog::Tr;

DicomNotice::DicomNotice(DicomService& service, QWidget* band, QWidget* window)
    : QLabel(window), m_service(service), m_band(band)
{
    setObjectName(QStringLiteral("DicomNotice"));
    setAttribute(Qt::WA_TransparentForMouseEvents);   // the title band still drags the window
    QFont f = font();
    f.setPixelSize(12);
    setFont(f);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, QColor(0xd0, 0xd0, 0xd8));
    setPalette(pal);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_coalesce.setSingleShot(true);
    m_coalesce.setInterval(200);
    connect(&m_coalesce, &QTimer::timeout, this, &DicomNotice::Refresh);
    connect(&m_service, &DicomService::outboxChanged, this, [this] {
        // A running timer is left alone: restarting it on each change would put the refresh off
        // for as long as changes keep coming less than 200 ms apart.
        if (!m_coalesce.isActive())
            m_coalesce.start();
    });
    connect(&m_service, &DicomService::echoDone, this, &DicomNotice::ShowEcho);
    if (m_band)
        m_band->installEventFilter(this);
    Place();
}

bool DicomNotice::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == m_band && (e->type() == QEvent::Resize || e->type() == QEvent::Move))
        Place();
    return QLabel::eventFilter(watched, e);
}

// The band's geometry is relative to its own parent, so it fits here as long as that parent is the
// window too.
void DicomNotice::Place()
{
    if (!m_band)
        return;
    // The right half of the band's foot, under the customer's name.
    const QRect band = m_band->geometry();
    const int h = fontMetrics().height() + 2;
    // Clear of the band's lower edge line.
    setGeometry(band.x() + band.width() / 2, band.bottom() - 3 - h, band.width() / 2 - 12, h);
    raise();
    Refresh();
}

QString DicomNotice::StatusText(const DicomOutbox::Status& s)
{
    QString text = s.waiting > 0 ? Tr("IDS_DICOM_WAITING").replace(QLatin1String("%d"), QString::number(s.waiting))
                                 : Tr("IDS_DICOM_ALL_SENT");
    if (!s.lastError.isEmpty()) {
        // A PACS may say a great deal: the line keeps its first words, the tooltip all.
        const QString error = s.lastError.simplified().left(120);
        text += QStringLiteral(" · ") + Tr("IDS_DICOM_LAST_ERROR").replace(QLatin1String("%s"), error);
    }
    return text;
}

void DicomNotice::Refresh()
{
    if (m_bTesting)
        return;
    const DicomOutbox::Status s = m_service.OutboxStatus();
    const QString text = StatusText(s);
    setToolTip(s.lastError.isEmpty() ? text
                                     : text + QStringLiteral("\n") + s.lastErrorAt.toString(QStringLiteral("HH:mm:ss"))
                                           + QStringLiteral(" ") + s.lastError);
    setText(fontMetrics().elidedText(text, Qt::ElideRight, width()));
}

void DicomNotice::TestConnection()
{
    // Set before the request, so an outbox change meanwhile cannot overwrite the testing text.
    m_bTesting = true;
    setText(Tr("IDS_DICOM_TESTING"));
    m_service.TestConnection();
}

void DicomNotice::ShowEcho(bool ok, const QString& text)
{
    // Cleared first, or Refresh would return early and leave the testing text standing.
    m_bTesting = false;
    Refresh();
    const QString message = ok ? Tr("IDS_DICOM_TEST_OK")
                               : Tr("IDS_DICOM_TEST_FAILED").replace(QLatin1String("%s"), text);
    // A new answer replaces the old box, which WA_DeleteOnClose then frees.
    if (m_result)
        m_result->close();
    auto* box = new QMessageBox(ok ? QMessageBox::Information : QMessageBox::Warning, Tr("IDS_DICOM_TEST"), message,
                                QMessageBox::Ok, window());
    box->setObjectName(QStringLiteral("DicomTestResult"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);   // the live picture and the buttons keep working
    if (ok)
        box->setInformativeText(text);
    m_result = box;
    box->show();
}
