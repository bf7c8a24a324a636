#pragma once
// The application object.
#include <QFont>
#include <QString>
#include <atomic>
#include <functional>


class CQuorvelApp {
public:
    // Runs the start-up sequence and the start page; returns the exit code
    // of the normal end (the start page's loop ended by a close request).
    int InitInstance();
    int ExitInstance();

    // Text of an IDS_ key in the active pack, "" when the key or pack is
    // missing. Safe on any thread.
    static QString GetLanguageText(const QString& key);

    // Where the program keeps its files, with a trailing '/': QUORVEL_HOME;
    // else, installed, the per-user data folder; else the executable's folder
    // when writable, else the per-user data folder (app/ProgramFolder.h).
    static QString ProgramFolder();
    // Where the read-only assets (Language, the handbook) are found.
    static QString AssetFolder();
    static void ResetProgramFolderForTests();

    // Conversion for narrow interfaces (OpenCV texts, file names): UTF-8 on
    // this platform, cut to size-1 bytes at a character boundary.
    static void ToAnsi(const QString& text, char* buffer, int size);

    // Every way the process ends goes through these.
    [[noreturn]] static void TerminateNow(int code);
    // Runs once, on the UI thread, before the process ends (TerminateNow or
    // the start page's normal end): the background work stops there.
    static void SetBeforeExit(std::function<void()> hook);
    // Starts the program's own executable again, without arguments.
    static bool RestartProgram();
    // Tests replace the termination (the hook must not return to the caller's
    // expectations of a dead process: it throws or longjmps, or records and
    // lets the caller go on when set with allowReturn).
    static void SetTerminateHookForTests(std::function<void(int)> hook);

    // Qt's own texts (message-box buttons and the like) in the language of
    // pack `index` (0-4), from the system's Qt translations; English or an
    // index outside the table leaves Qt's built-in English. UI thread only.
    static bool LoadFrameworkTranslations(int index);

    // The shared fonts (created by the start page).
    void CreateSharedFonts();
    // The family the old platform's pages name, in the fonts this system has.
    // Before any font is resolved (the substitutions are read unguarded).
    static void SubstituteFonts();
    // Resolves the start page's fonts (the application font, its captions'
    // font), so the font database is read and their fallbacks are known.
    // Any thread, once the application object is made and after
    // SubstituteFonts.
    static void ResolvePageFonts();
    static QFont MakeTahoma(int pixelHeight, int pixelWidth = 0, bool underline = false);

    QString m_strImageRoot;
    QString m_strVideoRoot;
    std::atomic<int> m_nLanguage{0};
    QFont m_fontTitle;
    QFont m_fontText;
    QFont m_fontClock;
    QFont m_fontLink;
    QFont m_fontLarge;
    QString m_strLanguageFile;   // written on the UI thread before any capture thread exists
    void* m_pPopupSlot = nullptr; // reserved for the popup menu class

    // Creates the two media roots (a failure is ignored, as is an existing
    // file of that name).
    void CreateMediaRoots();
};

CQuorvelApp& theApp();

// Runs the About box (dialog 100) modally.
void ShowAboutBox(class QWidget* parent);
