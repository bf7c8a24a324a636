#pragma once
// The shutter's click. The sound framework and the audio libraries behind
// it (the sound server's client and a dozen codecs, 2 MB resident) are a
// module of their own, loaded at the first snapshot rather than with the
// windows: most of a session never takes one.
#include <QObject>
#include <QUrl>

// A sound effect of `source`, a child of `parent` named "shutter"; null
// when the module cannot be loaded (the snapshot is then silent, as it is
// without an audio device). UI thread.
QObject* MakeShutterSound(QObject* parent, const QUrl& source);
// Starts it; returns at once.
void PlayShutterSound(QObject* sound);
