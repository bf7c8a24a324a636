#pragma once
// The detection window's commands on the keyboard (and on foot pedals, which
// send keys): each command has a letter and a function key, so a pedal set
// to either works, and the function key also works under an input method
// that turns letters into other scripts.
#include <QKeySequence>
#include <QList>
#include <QString>
#include <functional>

class QAbstractButton;
class QWidget;

namespace cmdkeys {

struct CommandKey {
    int buttonId;
    const char* keys;         // portable text, e.g. "S, F5"
    bool inFullScreen;        // also while full screen hides the button
};

// Snap, Record, Pause/Play, Ruler, Full screen.
inline constexpr CommandKey kCommandKeys[] = {
    {1003, "S, F5", true},
    {1015, "R, F6", false},
    {1004, "P, F7", true},
    {1002, "M, F8", false},
    {1001, "F, F11", false},
};

QList<QKeySequence> Keys(const CommandKey& c);
// The keys as the user reads them ("S, F5").
QString KeyText(const CommandKey& c);
// A button's tooltip: its caption(s) and the keys.
QString ToolTip(const QString& caption, const QString& altCaption, const CommandKey& c);

// Binds c's keys on `window`: they click `button` while it is enabled and
// shown, or hidden only by full screen when the command works there.
// `otherwise` runs when the keys come and the button is not to be pressed
// (null: nothing).
void Bind(QWidget* window, QAbstractButton* button, const CommandKey& c,
          std::function<bool()> fullScreen, std::function<void()> otherwise = {});

}  // namespace cmdkeys
