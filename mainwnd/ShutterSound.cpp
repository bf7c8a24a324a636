#include "mainwnd/ShutterSound.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QtDebug>
#include <dlfcn.h>

namespace {
using MakeSound = QObject* (*)(QObject*, const QUrl*);

MakeSound SoundEntry()
{
    static const MakeSound entry = []() -> MakeSound {
        // beside the executable (build tree), or in the program's private
        // library folder (installed)
        const QString dir = QCoreApplication::applicationDirPath();
        const QString local = dir + "/quorvel_sound.so";
        const QString path =
            QFileInfo::exists(local) ? local : dir + "/../" QUORVEL_PRIVATE_LIBDIR "/quorvel_sound.so";
        // RTLD_LOCAL: its libraries stay out of the global scope.
        void* module = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            qWarning("shutter sound: %s", dlerror());
            return nullptr;
        }
        return reinterpret_cast<MakeSound>(dlsym(module, "QuorvelMakeShutterSound"));
    }();
    return entry;
}
}  // namespace

QObject* MakeShutterSound(QObject* parent, const QUrl& source)
{
    const MakeSound make = SoundEntry();
    return make ? make(parent, &source) : nullptr;
}

void PlayShutterSound(QObject* sound)
{
    if (sound)
        QMetaObject::invokeMethod(sound, "play");
}
