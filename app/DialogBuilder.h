#pragma once
// One way to build this program's windows from their templates. Each control
// is made in template order (its place in the tab and stacking order), at its
// template rectangle in dialog units, and named by its control id: tests and
// the style find it by that name, the window's code through the pointer the
// builder hands back. The builder keeps each control's language key, so the
// window sets its texts again when the language changes. No window ends on
// Enter or Escape (EndKeyFilter).
#include "app/DialogUnits.h"
#include <QColor>
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

class QDialog;
class QFrame;
class QLabel;
class QWidget;

namespace dialog {

// The active language pack's text for a key ("" when the pack lacks it).
QString Tr(const char* key);

// A template rectangle in dialog units; the default one means "placed by the
// window's own layout".
struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool IsSet() const { return w != 0 || h != 0; }
};

// A control's language text: its key and whether the window adds ":".
struct Text {
    const char* key = nullptr;
    bool colon = false;
};

// Text straight on the window's background picture: the control paints no
// background of its own.
void TextOnPicture(QWidget* w, QColor text);
// Text on a plain colour of the control's own.
void TextOnColour(QWidget* w, QColor text, QColor background);
// A frame that keeps all four edges at fractional scales (1.5): the style's
// one-pixel frame is a cosmetic line, and where a control starts between
// device pixels its top and left lines fall outside the control's clip; a
// style sheet's border is filled and stays. The builder gives it to every
// framed list and multi-line edit.
void SharpFrame(QFrame* w);
// An edit's text and field colours.
void EditColours(QWidget* w, QColor text, QColor field);

// Enter and Escape end no window of this program. Installed on the window it
// swallows them when they reach it (a control that takes them, a multi-line
// edit, a line edit's returnPressed, still gets them first); installed on a
// control it swallows them there and keeps them from being a shortcut.
// Escape may still end a state of the window (full screen): the window says
// which through SetEscape.
class EndKeyFilter : public QObject {
public:
    explicit EndKeyFilter(QDialog* window);
    static bool IsEndKey(int key);
    // Runs on each Escape press the filter swallows; it ends the window's
    // state if it is in one, else does nothing.
    void SetEscape(std::function<void()> escape) { m_escape = std::move(escape); }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    std::function<void()> m_escape;   // UI thread only
};

class Builder {
public:
    struct Options {
        DialogBase base = kShellDlg8;
        // Windows worked by the mouse alone: no control takes the focus, and
        // each swallows the end keys itself.
        bool mouseOnly = false;
    };
    explicit Builder(QDialog* window) : Builder(window, Options()) {}
    Builder(QDialog* window, Options options);
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    // Names `w` by `id` (0: no name), places it at `r` and keeps its text.
    // A label placed just before an edit, spin box or combo box becomes its buddy.
    template <class W>
    W* Add(W* w, int id, Rect r = {}, Text t = {})
    {
        Place(w, id, r, t);
        return w;
    }
    // The same for a control made from the window alone.
    template <class W>
    W* Add(int id, Rect r = {}, Text t = {})
    {
        return Add(new W(Window()), id, r, t);
    }
    QLabel* Label(int id, Rect r, Qt::Alignment align, Text t = {});

    // Sets every kept text from the active pack (labels and buttons);
    // `after` then sees each control whose text was set.
    void ApplyTexts(const std::function<void(QWidget*)>& after = {}) const;
    // A rectangle of this window's template in pixels.
    QRect Pixels(Rect r) const { return MapDialogRect(r.x, r.y, r.w, r.h, m_options.base); }
    QWidget* Window() const;
    // What Escape ends in this window besides nothing (EndKeyFilter::SetEscape).
    void OnEscape(std::function<void()> escape) { m_keys->SetEscape(std::move(escape)); }

private:
    void Place(QWidget* w, int id, Rect r, Text t);

    QDialog* m_window;
    Options m_options;
    EndKeyFilter* m_keys;   // owned by the window
    struct Bound {
        QWidget* w;
        Text t;
    };
    std::vector<Bound> m_texts;   // UI thread only
    QLabel* m_lastLabel = nullptr;   // the control placed last, when a label
};

}  // namespace dialog
