// quorvel_sound: the shutter's sound effect, loaded by ShutterSound at the
// first snapshot.
#include <QSoundEffect>
#include <QUrl>

extern "C" __attribute__((visibility("default"))) QObject* QuorvelMakeShutterSound(QObject* parent,
                                                                                  const QUrl* source)
{
    auto* sound = new QSoundEffect(parent);
    sound->setObjectName(QStringLiteral("shutter"));
    sound->setSource(*source);
    return sound;
}
