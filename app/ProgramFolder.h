#pragma once
// Which folder the program keeps its files in. Pure, so every layout can be
// tested without moving the executable.
#include <QString>

enum class AssetLayout {
    Portable,   // the language packs lie next to the executable
    Installed,  // the packs are under ../share/quorvel beside bin/
    Bare,       // no packs found at all
};

// Looks at the disk: which layout the executable at exeFolder (with '/') has.
AssetLayout DetectAssetLayout(const QString& exeFolder);

struct FolderChoice {
    QString quorvelHome;   // $QUORVEL_HOME, empty when unset
    QString exeFolder;     // with a trailing '/'
    QString xdgDataHome;   // $XDG_DATA_HOME, empty when unset
    QString userHome;      // the home folder
    AssetLayout layout = AssetLayout::Bare;
    bool exeWritable = false;
};

// QUORVEL_HOME when set; the per-user data folder for an installed program
// (whoever runs it: a system folder is never a register's home); the
// executable's folder for a portable layout that can be written; the
// per-user data folder otherwise. No trailing '/'.
QString ChooseProgramFolder(const FolderChoice& c);

// $XDG_DATA_HOME/Quorvel, else ~/.local/share/Quorvel.
QString PerUserDataFolder(const QString& xdgDataHome, const QString& userHome);
