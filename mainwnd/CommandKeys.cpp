/*
 * Splits a command's comma-separated key text into single key sequences, which feed both the text
 * shown to the user and the window's shortcuts, so the two agree. A shortcut ends in the button's
 * own click, so keys and mouse run the same handler.
 */
#include "mainwnd/CommandKeys.h"

#include <QAbstractButton>
#include <QShortcut>
#include <QWidget>

namespace cmdkeys {

QList<QKeySequence> Keys(const CommandKey& c)
{
    // One key each: "S, F5" as one QKeySequence would be the chord S then F5.
    QList<QKeySequence> keys;
    for (const QString& k : QString::fromLatin1(c.keys).split(QLatin1Char(','), Qt::SkipEmptyParts))
        keys << QKeySequence::fromString(k.trimmed(), QKeySequence::PortableText);
    return keys;
}

QString KeyText(const CommandKey& c)
{
    QStringList parts;
    for (const QKeySequence& k : Keys(c))
        parts << k.toString(QKeySequence::NativeText);
    return parts.join(QStringLiteral(", "));
}

QString ToolTip(const QString& caption, const QString& altCaption, const CommandKey& c)
{
    QString text = caption.simplified();
    const QString alt = altCaption.simplified();
    if (!alt.isEmpty() && alt != text)
        text += QStringLiteral(" / ") + alt;
    return text + QStringLiteral("  (") + KeyText(c) + QLatin1Char(')');
}

void Bind(QWidget* window, QAbstractButton* button, const CommandKey& c, std::function<bool()> fullScreen,
          std::function<void()> otherwise)
{
    for (const QKeySequence& key : Keys(c)) {
        auto* s = new QShortcut(key, window);
        s->setContext(Qt::WindowShortcut);
        s->setAutoRepeat(false);   // a held pedal is one press
        // The button is the context object, so the connection ends with it; the shortcut itself
        // belongs to the window.
        QObject::connect(s, &QShortcut::activated, button, [button, c, fullScreen, otherwise] {
            // A hidden button still counts as shown when the command allows it and fullScreen()
            // says so; a null fullScreen means no.
            const bool shown = button->isVisible() || (c.inFullScreen && fullScreen && fullScreen());
            if (button->isEnabled() && shown)
                button->click();
            else if (otherwise)
                otherwise();
        });
    }
}

}  // namespace cmdkeys
