#include "app/DialogBuilder.h"
#include "app/QuorvelApp.h"
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace dialog {

QString Tr(const char* key)
{
    return CQuorvelApp::GetLanguageText(QString::fromLatin1(key));
}

void TextOnPicture(QWidget* w, QColor text)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::Text, text);
    w->setPalette(pal);
    w->setAutoFillBackground(false);
    w->setAttribute(Qt::WA_TranslucentBackground);
}

void TextOnColour(QWidget* w, QColor text, QColor background)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::Window, background);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

void EditColours(QWidget* w, QColor text, QColor field)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Base, field);
    pal.setColor(QPalette::Text, text);
    w->setPalette(pal);
}

void SharpFrame(QFrame* w)
{
    const QMetaObject* m = w->metaObject();
    while (m->superClass() && m->className()[0] != 'Q')
        m = m->superClass();
    // Fusion's outline colour, so the frame looks as the style's at scale 1.
    const QColor c = w->palette().color(QPalette::Window).darker(140);
    w->setStyleSheet(QStringLiteral("%1 { border: 1px solid %2; }").arg(QLatin1String(m->className()), c.name()));
}

// ---------------------------------------------------------------- end keys

EndKeyFilter::EndKeyFilter(QDialog* window) : QObject(window)
{
    window->installEventFilter(this);
}

bool EndKeyFilter::IsEndKey(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

bool EndKeyFilter::eventFilter(QObject* watched, QEvent* e)
{
    const bool press = e->type() == QEvent::KeyPress;
    // On the window only the press: what its focused control does with the
    // key comes first. On a control the shortcut check too.
    const bool override = e->type() == QEvent::ShortcutOverride && watched != parent();
    const int key = (press || override) ? static_cast<QKeyEvent*>(e)->key() : 0;
    if (IsEndKey(key)) {
        e->accept();
        if (press && key == Qt::Key_Escape && m_escape)
            m_escape();
        return press;
    }
    return false;
}

// ----------------------------------------------------------------- builder

Builder::Builder(QDialog* window, Options options)
    : m_window(window), m_options(options), m_keys(new EndKeyFilter(window))
{
}

QWidget* Builder::Window() const { return m_window; }

void Builder::Place(QWidget* w, int id, Rect r, Text t)
{
    if (id)
        w->setObjectName(QString::number(id));
    if (r.IsSet())
        w->setGeometry(Pixels(r));
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w); area && area->frameShape() != QFrame::NoFrame)
        SharpFrame(area);
    if (m_options.mouseOnly) {
        w->setFocusPolicy(Qt::NoFocus);
        w->installEventFilter(m_keys);
    }
    if (t.key)
        m_texts.push_back({w, t});
    // A label placed just before an input is its buddy: Alt+its mnemonic
    // reaches the input, and a screen reader names the input by the label.
    if (m_lastLabel && (qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
                        qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w)))
        m_lastLabel->setBuddy(w);
    m_lastLabel = qobject_cast<QLabel*>(w);
}

QLabel* Builder::Label(int id, Rect r, Qt::Alignment align, Text t)
{
    auto* l = Add(new QLabel(m_window), id, r, t);
    l->setAlignment(align);
    return l;
}

void Builder::ApplyTexts(const std::function<void(QWidget*)>& after) const
{
    for (const Bound& b : m_texts) {
        const QString text = Tr(b.t.key) + (b.t.colon ? QStringLiteral(":") : QString());
        if (auto* l = qobject_cast<QLabel*>(b.w))
            l->setText(text);
        else if (auto* button = qobject_cast<QAbstractButton*>(b.w))
            button->setText(text);
        if (after)
            after(b.w);
    }
}

}  // namespace dialog
