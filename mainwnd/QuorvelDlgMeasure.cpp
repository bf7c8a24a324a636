// Measuring and the quality aid on the video pane (mainwnd/MeasureTools).
#include "mainwnd/QuorvelDlg.h"

#include "app/QuorvelApp.h"
#include "capture/FramePane.h"
#include "mainwnd/MeasureTools.h"

void CQuorvelDlg::SetupMeasureTools()
{
    MeasureHost host;
    host.window = this;
    host.pane = m_pVideo;
    host.magnification = [this] { return m_nScaleIndex.load() == 1 ? QStringLiteral("200X") : QStringLiteral("50X"); };
    host.captureSize = [this] { return QSize(m_nFrameWidth.load(), m_nFrameHeight.load()); };
    host.live = [this] {
        return m_bLive.load() != 0 && (g_bUsbCamera.load() != 0 || g_bWifiCamera.load() != 0) && m_pVideo->isVisible();
    };
    host.bestFrame = &m_bestFrame;
    m_pMeasure = new CMeasureTools(std::move(host), this);
    m_pVideo->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_pVideo, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { m_pMeasure->ShowMenu(m_pVideo->mapToGlobal(p)); });
}

void CQuorvelDlg::WriteSnapshotSidecar(const QString& bmpPath)
{
    if (!m_pMeasure)
        return;
    // the measurements belong to a paused picture only; a live one moved on
    QString error;
    if (!m_pMeasure->WriteSidecar(bmpPath, QSize(m_nFrameWidth.load(), m_nFrameHeight.load()), m_bLive.load() == 0,
                                  &error))
        qWarning("snapshot scale file not written beside %s: %s", qPrintable(bmpPath), qPrintable(error));
}
