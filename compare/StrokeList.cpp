#include "compare/StrokeList.h"

#include <QPainter>
#include <QPen>

bool CStrokeList::StartStroke(const QPoint& point)
{
    if (m_nCount >= kMaxStrokes)
        return false;
    QVector<QPoint>& s = m_lists[m_nCount];
    s.clear();
    s.append(point);
    ++m_nCount;
    return true;
}

void CStrokeList::AddPoint(const QPoint& point)
{
    if (m_nCount > 0)
        m_lists[m_nCount - 1].append(point);
}

void CStrokeList::Clear()
{
    for (int i = 0; i < m_nCount; ++i)
        m_lists[i].clear();
    m_nCount = 0;
}

void CStrokeList::Draw(QPainter& dc) const
{
    if (m_nCount == 0)
        return;
    dc.save();
    QPen pen(QColor(255, 0, 0), 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    dc.setPen(pen);
    dc.setRenderHint(QPainter::Antialiasing, false);
    for (int i = 0; i < m_nCount; ++i) {
        const QVector<QPoint>& s = m_lists[i];
        // A press without a move draws nothing, as a line to its own start.
        if (s.size() > 1)
            dc.drawPolyline(s.constData(), int(s.size()));
    }
    dc.restore();
}
