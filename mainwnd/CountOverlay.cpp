/*
 * Draws a measuring bracket and capillary marks over the pane and turns mouse and key input into
 * edits of m_count, which holds the bracket, the marks and the undo state. Start stores the camera
 * scale and calls Refresh, which hands the pane's picture to m_count; a timer repeats this while
 * the picture is live. Edits made here end in UpdateControls, which repaints and emits Changed.
 * Positions move between widget, shown-picture and camera pixels; m_count works in shown-picture
 * pixels, and m_shownSize and m_cameraSize link the three.
 */
#include "mainwnd/CountOverlay.h"

#include "app/QuorvelApp.h"
#include "view/FramePane.h"
#include "mainwnd/MeasureOverlay.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <cmath>

namespace {

QString Tr(const char* key)
{
    return CQuorvelApp::GetLanguageText(QString::fromLatin1(key));
}

constexpr int kLiveMs = 500;         // the marks follow a live picture twice a second
constexpr double kGrabPx = 9;        // how near the bracket or a mark a press must be (widget px)
const QColor kBracket(255, 230, 60);
const QColor kFound(90, 235, 120);
const QColor kAdded(80, 200, 255);

double Round1(double v)
{
    return std::round(v * 10) / 10;
}

}  // namespace

CCountOverlay::CCountOverlay(FramePane* pane, std::function<bool()> live)
    : QWidget(pane), m_pPane(pane), m_live(std::move(live))
{
    setObjectName(QStringLiteral("CountOverlay"));
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // A child widget does not follow its parent's size by itself, so the pane's resize events are
    // watched.
    pane->installEventFilter(this);
    setGeometry(pane->rect());

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("CountBar"));
    bar->setAutoFillBackground(true);
    QPalette pal = bar->palette();
    pal.setColor(QPalette::Window, QColor(0x3B, 0x12, 0x22, 220));
    pal.setColor(QPalette::WindowText, Qt::white);
    bar->setPalette(pal);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 4, 8, 4);
    m_pDensity = new QLabel(bar);
    m_pDensity->setObjectName(QStringLiteral("CountDensity"));
    m_pUndo = new QPushButton(Tr("IDS_COUNT_UNDO"), bar);
    m_pUndo->setObjectName(QStringLiteral("CountUndo"));
    m_pNotEvaluable = new QCheckBox(Tr("IDS_COUNT_NOT_EVALUABLE"), bar);
    m_pNotEvaluable->setObjectName(QStringLiteral("CountNotEvaluable"));
    m_pNotEvaluable->setPalette(pal);
    m_pDone = new QPushButton(Tr("IDS_COUNT_DONE"), bar);
    m_pDone->setObjectName(QStringLiteral("CountDone"));
    row->addWidget(m_pDensity, 1);
    row->addWidget(m_pNotEvaluable);
    row->addWidget(m_pUndo);
    row->addWidget(m_pDone);
    connect(m_pUndo, &QPushButton::clicked, this, [this] {
        if (m_count.Undo())
            UpdateControls();
    });
    connect(m_pNotEvaluable, &QCheckBox::toggled, this, [this](bool on) {
        m_count.SetNotEvaluable(on);
        UpdateControls();
    });
    connect(m_pDone, &QPushButton::clicked, this, &CCountOverlay::Stop);

    m_liveTimer.setInterval(kLiveMs);
    connect(&m_liveTimer, &QTimer::timeout, this, [this] {
        // A null m_live counts as a still picture, which keeps the marks from Start.
        if (m_bCounting && m_live && m_live())
            Refresh();
    });
    hide();
}

bool CCountOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pPane && event->type() == QEvent::Resize) {
        setGeometry(m_pPane->rect());
        Place();
    }
    // False lets the pane handle its own resize as well.
    return false;
}

void CCountOverlay::Place()
{
    if (QWidget* bar = findChild<QWidget*>(QStringLiteral("CountBar"))) {
        bar->adjustSize();
        bar->setGeometry(0, height() - bar->sizeHint().height(), width(), bar->sizeHint().height());
    }
}

bool CCountOverlay::Start(const qa::Scale& cameraScale)
{
    const QImage shown = m_pPane->Latest();
    // Refused before any member changes, so a failed Start leaves an existing count as it was.
    if (shown.isNull() || !cameraScale.Valid())
        return false;
    m_cameraScale = cameraScale;
    // Set before Refresh, because UpdateControls shows the bar by this flag.
    m_bCounting = true;
    Refresh();
    m_liveTimer.start();
    // Takes back what Stop sets; otherwise the mouse would go through to the pane.
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    setCursor(Qt::CrossCursor);
    show();
    raise();
    Place();
    setFocus();
    UpdateControls();
    return true;
}

void CCountOverlay::Refresh()
{
    const QImage shown = m_pPane->Latest();
    if (shown.isNull())
        return;
    QSize camera = m_pPane->PostedSize();
    if (camera.isEmpty())
        camera = shown.size();
    // the detector works on what the pane shows, at the shown picture's scale
    const bool resized = m_shownSize.isValid() && m_shownSize != shown.size();
    m_shownSize = shown.size();
    m_cameraSize = camera;
    // A smaller shown picture has more micrometres per pixel: a camera picture 2000 px wide at 0.5
    // um/px, shown 1000 px wide, gives 0.5 * 2000 / 1000 = 1 um/px.
    const qa::Scale s{m_cameraScale.umPerPxX * camera.width() / shown.width(),
                      m_cameraScale.umPerPxY * camera.height() / shown.height()};
    // Bracket and marks are held in shown pixels and would sit wrong on another size. The first
    // picture after construction or Clear is no resize, as m_shownSize is invalid then.
    if (resized)
        m_count = qa::OperatorCount();   // another picture size: start afresh
    m_count.SetPicture(ShownPictureBgr(shown), s);
    ++m_nRefreshes;
    UpdateControls();
}

void CCountOverlay::Stop()
{
    m_bCounting = false;
    m_liveTimer.stop();
    // The release handler does nothing once counting is off, so a drag in progress has to be ended
    // here.
    m_drag = Drag::None;
    // the count stays drawn (and goes with the next snapshot) until cleared
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setCursor(Qt::ArrowCursor);
    UpdateControls();
}

void CCountOverlay::Clear()
{
    // Stop emits Changed while the old count still exists; the second signal at the end tells
    // listeners of the empty one.
    Stop();
    m_count = qa::OperatorCount();
    m_shownSize = QSize();
    hide();
    emit Changed();
}

QString CCountOverlay::DensityText() const
{
    // The operator's "not evaluable" goes before any density the marks would give.
    if (m_count.NotEvaluable())
        return Tr("IDS_COUNT_NOT_EVALUABLE");
    const std::optional<double> d = m_count.DensityPerMm();
    if (!d)
        return {};
    return Tr("IDS_COUNT_DENSITY").arg(QString::number(*d, 'f', 1)).arg(m_count.Marks().size());
}

void CCountOverlay::UpdateControls()
{
    if (QWidget* bar = findChild<QWidget*>(QStringLiteral("CountBar")))
        bar->setVisible(m_bCounting);
    m_pDensity->setText(DensityText() + QStringLiteral("   ") + Tr("IDS_COUNT_HINT"));
    m_pUndo->setEnabled(m_count.CanUndo());
    {
        // Without the blocker, setChecked would emit toggled, whose handler writes to m_count and
        // calls this method again.
        const QSignalBlocker block(m_pNotEvaluable);
        m_pNotEvaluable->setChecked(m_count.NotEvaluable());
    }
    Place();
    update();
    emit Changed();
}

// Takes the picture to fill the whole widget, each axis scaled on its own: x = 400 of a picture
// 1000 px wide lands at 200 in a widget 500 px wide.
QPointF CCountOverlay::ToWidget(cv::Point2d p) const
{
    if (m_shownSize.isEmpty())
        return {};
    return {p.x * width() / m_shownSize.width(), p.y * height() / m_shownSize.height()};
}

cv::Point2d CCountOverlay::ToShown(QPointF p) const
{
    if (m_shownSize.isEmpty())
        return {};
    // The inverse of ToWidget; max keeps a widget of zero size from dividing by zero.
    return {p.x() * m_shownSize.width() / std::max(1, width()), p.y() * m_shownSize.height() / std::max(1, height())};
}

QPointF CCountOverlay::ToCamera(cv::Point2d p) const
{
    // Before the first picture there is no ratio, so the point passes through unchanged.
    if (m_shownSize.isEmpty())
        return {p.x, p.y};
    return {p.x * m_cameraSize.width() / m_shownSize.width(), p.y * m_cameraSize.height() / m_shownSize.height()};
}

cv::Point2d CCountOverlay::FromCamera(QPointF p) const
{
    if (m_cameraSize.isEmpty())
        return {p.x(), p.y()};
    return {p.x() * m_shownSize.width() / m_cameraSize.width(), p.y() * m_shownSize.height() / m_cameraSize.height()};
}

QJsonObject CCountOverlay::ToJson() const
{
    QJsonObject o;
    const qa::Segment seg = m_count.BracketSegment();
    const QPointF a = ToCamera(seg.from), b = ToCamera(seg.to);
    o["bracket"] = QJsonArray{QJsonArray{Round1(a.x()), Round1(a.y())}, QJsonArray{Round1(b.x()), Round1(b.y())}};
    o["bracket_um"] = m_count.GetBracket().lengthUm;
    o["not_evaluable"] = m_count.NotEvaluable();
    const std::optional<double> d = m_count.DensityPerMm();
    // An explicit null keeps "no density" apart from a density of 0.
    o["density_per_mm"] = d ? QJsonValue(*d) : QJsonValue(QJsonValue::Null);
    QJsonArray caps;
    for (const qa::CountMark& m : m_count.Marks()) {
        const QPointF p = ToCamera(m.capillary.apex);
        QJsonObject c;
        c["x"] = Round1(p.x());
        c["y"] = Round1(p.y());
        c["apex_um"] = Round1(m.capillary.apexUm);
        c["class"] = qa::WidthClassName(m.capillary.widthClass);
        c["added"] = m.added;
        caps.append(c);
    }
    o["capillaries"] = caps;
    return o;
}

void CCountOverlay::paintEvent(QPaintEvent*)
{
    if (!m_count.HasPicture())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qa::Segment seg = m_count.BracketSegment();
    const QPointF a = ToWidget(seg.from), b = ToWidget(seg.to);
    const QLineF line(a, b);
    // the band that counts, and the bracket's ends
    const qa::Scale s = m_count.GetScale();
    // Micrometres to shown pixels, then to widget pixels: a half band of 100 um at 2 um/px is 50
    // shown px, or 25 px in a widget half as wide as the picture. The smaller of the two scales
    // gives the larger band.
    const double bandPx = m_count.GetBracket().halfBandUm / std::max(1e-9, std::min(s.umPerPxX, s.umPerPxY)) *
                          width() / std::max(1, m_shownSize.width());
    // The line's direction turned by 90 degrees and scaled to the half band, so a + n and a - n
    // are the band's edges at that end. The lower limit on the length guards against a bracket of
    // no length.
    const QPointF n = QPointF(-line.dy(), line.dx()) / std::max(1e-9, line.length()) * bandPx;
    QPainterPath band;
    band.moveTo(a + n);
    band.lineTo(b + n);
    band.lineTo(b - n);
    band.lineTo(a - n);
    band.closeSubpath();
    p.fillPath(band, QColor(255, 230, 60, m_bCounting ? 14 : 8));
    // the bracket: its line and square ends a third of the band high
    const QPointF e = n / 3, along = (b - a) / std::max(1e-9, line.length()) * 8;
    p.setPen(QPen(QColor(0, 0, 0, 120), 4));
    p.drawLine(line);
    p.setPen(QPen(kBracket, 2));
    p.drawLine(line);
    p.drawLine(a + e, a - e);
    p.drawLine(b + e, b - e);
    p.drawLine(a + e, a + e + along);
    p.drawLine(a - e, a - e + along);
    p.drawLine(b + e, b + e - along);
    p.drawLine(b - e, b - e - along);
    for (const qa::CountMark& m : m_count.Marks()) {
        const QPointF c = ToWidget(m.capillary.apex);
        p.setBrush(Qt::NoBrush);
        // The wide dark ring goes under the narrow coloured one and leaves a rim that shows on a
        // bright picture.
        p.setPen(QPen(QColor(0, 0, 0, 140), 4));
        p.drawEllipse(c, 8, 8);
        p.setPen(QPen(m.added ? kAdded : kFound, 2));
        p.drawEllipse(c, 8, 8);
        if (m.added) {
            p.drawLine(c + QPointF(-3, 0), c + QPointF(3, 0));
            p.drawLine(c + QPointF(0, -3), c + QPointF(0, 3));
        }
        // Normal widths carry no letter; G is a giant, D stands for the other classes.
        if (m.capillary.widthClass != qa::WidthClass::Normal)
            p.drawText(c + QPointF(9, -6), m.capillary.widthClass == qa::WidthClass::Giant ? QStringLiteral("G")
                                                                                             : QStringLiteral("D"));
    }
    // the density beside the bracket
    const QString text = DensityText();
    if (!text.isEmpty()) {
        QFont f = p.font();
        f.setBold(true);
        p.setFont(f);
        // A turned bracket may have its start on the right, so the text goes to whichever end is
        // further left.
        const QPointF at = (a.x() < b.x() ? a : b) + QPointF(0, std::abs(n.y()) + 6);
        const QRectF r = QRectF(p.fontMetrics().boundingRect(text).adjusted(-4, -2, 4, 2)).translated(at);
        p.fillRect(r, QColor(0, 0, 0, 150));
        p.setPen(kBracket);
        p.drawText(r, Qt::AlignCenter, text);
    }
}

void CCountOverlay::mousePressEvent(QMouseEvent* e)
{
    // The base class ignores the event, so it travels on to the pane.
    if (!m_bCounting || e->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(e);
    const qa::Segment seg = m_count.BracketSegment();
    const QPointF a = ToWidget(seg.from), b = ToWidget(seg.to), at = e->position();
    m_pressAt = at;
    m_bMoved = false;
    m_drag = Drag::None;
    const QLineF line(a, b);
    // t is the place along the bracket, 0 at a and 1 at b. With ends at x = 100 and 300 on a level
    // line, a press at x = 150 gives 50 * 200 / 40000 = 0.25. Clamped, it yields the nearest point
    // of the bracket itself.
    const double t = QPointF::dotProduct(at - a, b - a) / std::max(1e-9, line.length() * line.length());
    const QPointF foot = a + (b - a) * std::clamp(t, 0.0, 1.0);
    // The ends are tested first, so they win over the line and over marks close to them.
    if (QLineF(at, a).length() <= kGrabPx || QLineF(at, b).length() <= kGrabPx) {
        m_drag = Drag::Turn;
    } else if (QLineF(at, foot).length() <= kGrabPx * 0.7 && t > 0 && t < 1) {
        // a mark on the line is taken out, not dragged
        bool onMark = false;
        for (const qa::CountMark& m : m_count.Marks())
            onMark = onMark || QLineF(ToWidget(m.capillary.apex), at).length() <= kGrabPx;
        if (!onMark) {
            m_drag = Drag::Move;
            // Keeps the grabbed point under the cursor; without it the centre would jump to the
            // press position.
            m_grabOffset = m_count.GetBracket().centre - ToShown(at);
        }
    }
}

void CCountOverlay::mouseMoveEvent(QMouseEvent* e)
{
    if (m_drag == Drag::None)
        return;
    const QPointF at = e->position();
    if (!m_bMoved) {
        // Less than 3 px is a shaky hand, not a drag. BeginBracketChange then runs once per drag,
        // ahead of the first PlaceBracket, and not on each move.
        if (QLineF(at, m_pressAt).length() < 3)
            return;
        m_bMoved = true;
        m_count.BeginBracketChange();
    }
    const qa::Bracket& br = m_count.GetBracket();
    if (m_drag == Drag::Move) {
        m_count.PlaceBracket(ToShown(at) + m_grabOffset, br.angleDeg);
    } else {
        const cv::Point2d d = ToShown(at) - br.centre;
        double angle = std::atan2(d.y, d.x) * 180 / CV_PI;
        // whichever end is held, the bracket keeps its direction's sense
        const double a0 = br.angleDeg * CV_PI / 180;
        // A negative dot product means the end opposite to the bracket's direction is held.
        // Example: at 10 degrees, with that end pulled to -165, adding 180 gives 15 instead of
        // flipping the bracket.
        if (d.dot(cv::Point2d(std::cos(a0), std::sin(a0))) < 0)
            angle += 180;
        // Brings the sum back to at most 180: 170 + 180 = 350 becomes -10.
        while (angle > 180)
            angle -= 360;
        m_count.PlaceBracket(br.centre, angle);
    }
    UpdateControls();
}

void CCountOverlay::mouseReleaseEvent(QMouseEvent* e)
{
    if (!m_bCounting || e->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(e);
    const Drag was = m_drag;
    m_drag = Drag::None;
    // A press that took hold of the bracket edits no mark, even if it never moved.
    if (m_bMoved || was != Drag::None)
        return;
    // a click: on a mark takes it out; beside the row adds one
    const cv::Point2d at = ToShown(e->position());
    // The grab distance in shown pixels: 9 widget px are 18 px of a picture 1000 px wide in a
    // widget 500 px wide.
    const double reach = kGrabPx * m_shownSize.width() / std::max(1, width());
    // Removal is tried first, so a click on a mark does not add a second one beside it.
    if (m_count.RemoveNear(at, reach)) {
        UpdateControls();
        return;
    }
    if (m_count.InBracket(at)) {
        m_count.Add(at);
        UpdateControls();
    }
}

void CCountOverlay::keyPressEvent(QKeyEvent* e)
{
    if (m_bCounting && e->matches(QKeySequence::Undo)) {
        if (m_count.Undo())
            UpdateControls();
        // The key is used up even with nothing to undo, so it does not go on to the parent.
        return;
    }
    if (m_bCounting && e->key() == Qt::Key_Escape) {
        Stop();
        return;
    }
    QWidget::keyPressEvent(e);
}
