// The start page: Setup.ini handling, pack selection, captions, the buttons.
#include "common/TestHome.h"
#include "app/Ini.h"
#include "app/LocaleLanguage.h"
#include "app/QuorvelApp.h"
#include "app/Resources.h"
#include "app/StartPageDlg.h"
#include "widgets/GdipButton.h"
#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <memory>

namespace {
// Answers every modal box that opens while it lives and remembers its text.
class ModalAnswerer {
public:
    // A modal box blocks its caller in a nested event loop, but timers still fire there, which is
    // how the box gets answered. An answerer must therefore exist before the page whose
    // constructor may open a box; otherwise the test would hang.
    ModalAnswerer()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // Other kinds of modal widget are left open; only message boxes are answered.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts.push_back(box->text());
                box->done(QMessageBox::Ok);
            }
        });
        m_timer.start();
    }
    std::vector<QString> texts;
private:
    // The lambda holds this without a context object, but the connection ends with the timer.
    // Being declared after texts, the timer is destroyed first, so no tick can touch a dead
    // vector.
    QTimer m_timer;
};

const QString kMissing = QStringLiteral("Language packs is missing, Please reinstall the Program!");

// Reads the expected caption from the pack itself, so the tests follow a pack whose wording
// changes. The pack spells a line break as the two characters backslash and n, which are turned
// into a real one as on the buttons.
QString PackText(int index, const char* key)
{
    return ini::GetPrivateProfileString("Setting", key, "",
        CQuorvelApp::AssetFolder() + "Language/" + CStartPageDlg::LanguageFileName(index))
        .replace("\\n", "\n");
}

// Returns void because ASSERT_TRUE leaves the function with a plain return. A failed open fails
// the test but does not stop the caller. The file is closed, and its bytes flushed, when f goes
// out of scope.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Sets the locale variables while it lives; "" unsets one.
class LocaleEnv {
public:
    // Pass "" rather than a null pointer for an unset variable, since Set reads the first
    // character.
    LocaleEnv(const char* lcAll, const char* lcMessages, const char* lang, const char* language)
    {
        Set("LC_ALL", lcAll);
        Set("LC_MESSAGES", lcMessages);
        Set("LANG", lang);
        Set("LANGUAGE", language);
    }
    ~LocaleEnv()
    {
        // A null array marks a variable that was not set before, so it is removed again rather
        // than left behind as an empty one.
        for (const auto& [name, value] : m_saved)
            value.isNull() ? qunsetenv(name) : qputenv(name, value);
    }
private:
    void Set(const char* name, const char* value)
    {
        // The old value has to be saved before the next line overwrites it. Only the name's
        // pointer is kept, so it must outlive this object, as the literals do.
        m_saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray());
        *value ? qputenv(name, value) : qunsetenv(name);
    }
    std::vector<std::pair<const char*, QByteArray>> m_saved;
};

// Thrown by a terminate hook to get out of the exit path with its code while the test process
// lives on.
struct Terminated {
    int code;
};
}

class StartPage : public ::testing::Test {
protected:
    // The hooks are static and the tests' lambdas capture locals by reference, which are gone once
    // the body has returned; a later test must not call them. The language file is cleared because
    // the application object is shared by all tests.
    void TearDown() override
    {
        CStartPageDlg::s_runUserData = nullptr;
        CStartPageDlg::s_runMainDlg = nullptr;
        CQuorvelApp::SetTerminateHookForTests(nullptr);
        theApp().m_strLanguageFile.clear();
    }
};

TEST_F(StartPage, FirstStartWritesLanguageZeroAndShowsItsCaptions)
{
    TestHome home;
    ModalAnswerer answers;
    CStartPageDlg page;
    EXPECT_TRUE(answers.texts.empty());
    EXPECT_EQ(page.size(), QSize(720, 543));
    EXPECT_EQ(ini::GetPrivateProfileString("setup", "language", "", home.file("Setup.ini")), "0");
    EXPECT_EQ(page.m_cbLanguage->currentIndex(), 0);
    ASSERT_EQ(page.m_cbLanguage->count(), 5);
    EXPECT_EQ(page.m_cbLanguage->itemText(2), "English");
    const QString member = PackText(0, "IDS_BTN_MEMBER");
    // Without this, a page with blank buttons would match a pack that yields nothing.
    EXPECT_FALSE(member.isEmpty());
    EXPECT_EQ(page.m_btnMember->m_strText, member);
    EXPECT_EQ(page.m_btnDetect->m_strText, PackText(0, "IDS_BTN_DETECT"));
    EXPECT_EQ(page.m_btnExit->m_strText, PackText(0, "IDS_BTN_EXIT"));
}

// PackForEnvironment returns a pack index, or -1 when no pack fits. Chinese is split by region: CN
// and SG give 0, TW and HK give 1, whatever encoding or modifier follows.
TEST(LocaleLanguage, FirstStartPackFollowsTheMessageLocale)
{
    struct Case { const char* lcAll; const char* lcMessages; const char* lang; const char* language; int pack; } cases[] = {
        {"", "", "en_US.UTF-8", "", 2},
        {"", "", "ko_KR.UTF-8", "", 3},
        {"", "", "es_MX.UTF-8", "", 4},
        {"", "", "zh_CN.UTF-8", "", 0},
        {"", "", "zh_SG.GB2312", "", 0},
        {"", "", "zh_TW.UTF-8", "", 1},
        {"", "", "zh_HK.UTF-8@stroke", "", 1},
        {"", "", "de_DE.UTF-8", "", -1},           // no pack: the caller's default
        {"", "", "C.UTF-8", "", -1},
        {"", "", "", "", -1},
        {"es_ES.UTF-8", "", "ko_KR.UTF-8", "", 4},  // LC_ALL before LANG
        {"", "en_GB.UTF-8", "ko_KR.UTF-8", "", 2},  // LC_MESSAGES before LANG
        {"", "", "de_DE.UTF-8", "fr:ko:en", 3},     // the first LANGUAGE entry with a pack
        {"", "", "de_DE.UTF-8", "fr:it", -1},
        {"C", "", "", "ko", -1},                    // the C locale ignores LANGUAGE
    };
    for (const auto& c : cases) {
        LocaleEnv env(c.lcAll, c.lcMessages, c.lang, c.language);
        EXPECT_EQ(PackForEnvironment(), c.pack) << c.lcAll << " " << c.lcMessages << " " << c.lang << " " << c.language;
    }
}

TEST_F(StartPage, FirstStartSpeaksTheLocaleAndAStoredChoiceWins)
{
    ModalAnswerer answers;
    // fr_FR has no pack, so it covers the page's own fallback to 0.
    for (const auto& [lang, pack] : {std::pair{"en_US.UTF-8", 2}, std::pair{"ko_KR.UTF-8", 3}, std::pair{"fr_FR.UTF-8", 0}}) {
        LocaleEnv env("", "", lang, "");
        // A new home for each locale, so that every round is a first start with no stored choice.
        TestHome home;
        {
            CStartPageDlg page;
            EXPECT_EQ(page.m_cbLanguage->currentIndex(), pack) << lang;
            EXPECT_EQ(page.m_btnMember->m_strText, PackText(pack, "IDS_BTN_MEMBER")) << lang;
            EXPECT_EQ(ini::GetPrivateProfileString("setup", "language", "", home.file("Setup.ini")),
                      QString::number(pack)) << lang;
        }
        // Chosen once, kept: a later start under another locale keeps Spanish.
        CStartPageDlg chosen;
        // The handler stores the index it is given; the box's own selection is not moved first.
        chosen.OnCbnSelchangeLanguage(4);
        // Nested inside env and destroyed before it, so the variables go back to env's values
        // first and then to the original ones. This locale alone would select 1, which makes the 4
        // below proof of the stored choice.
        LocaleEnv other("", "", "zh_TW.UTF-8", "");
        CStartPageDlg again;
        EXPECT_EQ(again.m_cbLanguage->currentIndex(), 4) << lang;
    }
    EXPECT_TRUE(answers.texts.empty());
}

TEST_F(StartPage, SwitchingLanguageRewritesSetupAndCaptions)
{
    TestHome home;
    ModalAnswerer answers;
    {
        CStartPageDlg page;
        page.m_cbLanguage->setCurrentIndex(2);
        // Called directly with the index, so the result does not rest on which of the box's
        // signals is connected.
        page.OnCbnSelchangeLanguage(2);
        EXPECT_EQ(ini::GetPrivateProfileString("setup", "language", "", home.file("Setup.ini")), "2");
        EXPECT_EQ(page.m_btnMember->m_strText, PackText(2, "IDS_BTN_MEMBER"));
        // If both packs had the same caption, the comparison above would pass without any switch.
        EXPECT_NE(page.m_btnMember->m_strText, PackText(0, "IDS_BTN_MEMBER"));
        EXPECT_EQ(theApp().m_nLanguage.load(), 2);
    }
    // The next start uses the stored choice without asking.
    CStartPageDlg again;
    EXPECT_EQ(again.m_cbLanguage->currentIndex(), 2);
    EXPECT_EQ(again.m_btnExit->m_strText, PackText(2, "IDS_BTN_EXIT"));
    EXPECT_TRUE(answers.texts.empty());
}

TEST_F(StartPage, StoredValuesOutsideTheTable)
{
    // index is the box's selection and language the number the application holds. They part for
    // values outside the table: 7 stays 7 in the application while the box selects nothing.
    struct Case { const char* value; int index; int language; bool missing; } cases[] = {
        {"7", -1, 7, true},       // no pack: the message, no selection
        {"-1", -1, -1, true},
        {"abc", 0, 0, false},     // not a number reads as 0
        {"4", 4, 4, false},
    };
    for (const auto& c : cases) {
        TestHome home;
        // TearDown runs only after the last row, so the previous row's pack has to be forgotten
        // here.
        theApp().m_strLanguageFile.clear();
        // The page reads the stored choice while it is being constructed, so the file must be
        // there first.
        WriteFile(home.file("Setup.ini"), QByteArray("[setup]\r\nlanguage=") + c.value + "\r\n");
        ModalAnswerer answers;
        CStartPageDlg page;
        EXPECT_EQ(page.m_cbLanguage->currentIndex(), c.index) << c.value;
        EXPECT_EQ(theApp().m_nLanguage.load(), c.language) << c.value;
        if (c.missing) {
            ASSERT_EQ(answers.texts.size(), 1u) << c.value;
            EXPECT_EQ(answers.texts[0], kMissing);
            EXPECT_TRUE(page.m_btnMember->m_strText.isEmpty());
        } else {
            EXPECT_TRUE(answers.texts.empty()) << c.value;
            EXPECT_FALSE(page.m_btnMember->m_strText.isEmpty()) << c.value;
        }
    }
}

TEST_F(StartPage, MissingLanguageFolderWarnsOnceAndLeavesCaptionsEmpty)
{
    // With false the home has no packs, so the constructor itself runs into the missing one.
    TestHome home(false);
    ModalAnswerer answers;
    CStartPageDlg page;
    ASSERT_EQ(answers.texts.size(), 1u);
    EXPECT_EQ(answers.texts[0], kMissing);
    EXPECT_TRUE(page.m_btnMember->m_strText.isEmpty());
    EXPECT_TRUE(page.m_btnExit->m_strText.isEmpty());
    // Deleting Setup.ini: the next start writes 0 again.
    EXPECT_TRUE(QFile::remove(home.file("Setup.ini")));
    // Any box this start opens is closed by answers, which must still be alive here.
    CStartPageDlg again;
    EXPECT_EQ(ini::GetPrivateProfileString("setup", "language", "", home.file("Setup.ini")), "0");
}

TEST_F(StartPage, DamagedPacksShowWhatCanBeRead)
{
    TestHome home;
    // The bytes FF FE are not valid UTF-8, so only the start of that caption is checked below. The
    // second value is 102400 characters long.
    WriteFile(home.file("Language/Español.ini"),
              "[Setting]\nIDS_BTN_MEMBER=Clientes\xFF\xFE\nIDS_BTN_DETECT=" + QByteArray(100 * 1024, 'd') +
              "\nIDS_BTN_EXIT=Salir\n");
    ModalAnswerer answers;
    CStartPageDlg page;
    page.OnCbnSelchangeLanguage(4);
    EXPECT_TRUE(page.m_btnMember->m_strText.startsWith("Clientes"));
    // A value is cut to 999 characters, and the rest of its line must not spoil the key after it:
    // Salir still comes out whole.
    EXPECT_EQ(page.m_btnDetect->m_strText.size(), 999);
    EXPECT_EQ(page.m_btnExit->m_strText, "Salir");
    EXPECT_TRUE(answers.texts.empty());
}

// A pack that gives none of its texts is as good as missing: the same
// warning, never a page of blank buttons without a word.
TEST_F(StartPage, PacksWithoutTheirKeysWarnAsAMissingOneDoes)
{
    // 131 is odd, so i * 131 modulo 256 runs through all 256 byte values before repeating: 0, 131,
    // 6, 137 and so on. The junk therefore includes zero bytes, line ends and brackets.
    QByteArray binary(64 * 1024, '\0');
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = char((i * 131) & 0xFF);
    const struct {
        const char* name;
        QByteArray bytes;
        bool warned;
    } cases[] = {
        {"junk bytes", binary, true},
        {"empty file", QByteArray(), true},
        {"text without the keys", "[Setting]\nhello=world\nno keys here\n", true},
        {"keys in another section", "[setup]\nIDS_BTN_MEMBER=Members\n", true},
        {"keys without values", "[Setting]\nIDS_BTN_MEMBER=\nIDS_BTN_EXIT=\n", true},
        {"one text", "[Setting]\nIDS_BTN_EXIT=Exit\n", false},
    };
    for (const auto& c : cases) {
        TestHome home;
        // Only the pack of index 2 is replaced, so the page starts normally and the warning can
        // come only from the switch.
        WriteFile(home.file("Language/English.ini"), c.bytes);
        ModalAnswerer answers;
        CStartPageDlg page;
        ASSERT_TRUE(answers.texts.empty()) << c.name;   // started in pack 0, which is whole
        page.OnCbnSelchangeLanguage(2);
        if (c.warned) {
            ASSERT_EQ(answers.texts.size(), 1u) << c.name;
            EXPECT_EQ(answers.texts[0], kMissing) << c.name;
        } else {
            EXPECT_TRUE(answers.texts.empty()) << c.name;
        }
        // This holds for the last row too: one readable text is enough to avoid the warning,
        // though the other captions stay blank. Members under [setup] must not be picked up
        // either.
        EXPECT_TRUE(page.m_btnMember->m_strText.isEmpty()) << c.name;   // no crash, nothing made up
    }
}

TEST_F(StartPage, UnwritableSetupKeepsTheChoiceForThisRun)
{
    TestHome home;
    // A folder where Setup.ini should be: it can be neither read nor written.
    ASSERT_TRUE(QDir().mkpath(home.file("Setup.ini")));
    ModalAnswerer answers;
    CStartPageDlg page;
    // Failing to read the choice counts as a first start, and failing to store one opens no box;
    // the new captions still appear.
    EXPECT_EQ(page.m_cbLanguage->currentIndex(), 0);
    page.OnCbnSelchangeLanguage(2);
    EXPECT_EQ(page.m_btnMember->m_strText, PackText(2, "IDS_BTN_MEMBER"));
    EXPECT_TRUE(answers.texts.empty());
}

TEST_F(StartPage, LanguageBoxTakesItsClosedHeightBeforeTheFirstPaint)
{
    TestHome home;
    CStartPageDlg page;
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // The closed box of the template's rectangle, as tall as an empty box;
    // its entries do not make it taller.
    QComboBox empty(&page);
    EXPECT_EQ(page.m_cbLanguage->geometry(), QRect(587, 11, 123, empty.sizeHint().height()));
    EXPECT_GT(page.m_cbLanguage->height(), 10);
    EXPECT_EQ(page.m_cbLanguage->count(), CStartPageDlg::kLanguageCount);
}

// The background is fitted to the page once, off the UI thread: the page's
// own painting (without its controls) must be the picture as a paint scaling
// it to the page draws it, row for row, on the first paint and the next.
TEST_F(StartPage, BackgroundIsThePictureScaledToThePage)
{
    TestHome home;
    CStartPageDlg page;
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    const QImage picture = res::LoadImage(169, "BITMAP", res::PictureScale());
    ASSERT_FALSE(picture.isNull());
    // If the sizes were equal, a page that drew the picture unscaled would pass as well.
    ASSERT_NE(picture.deviceIndependentSize().toSize(), page.size());   // the fitting is under test
    QImage want(page.size(), QImage::Format_RGB32);
    {
        QPainter p(&want);
        p.drawImage(want.rect(), picture);
    }
    for (int paint = 0; paint < 2; ++paint) {
        QImage got(page.size(), QImage::Format_RGB32);
        // Green shows through wherever the page fails to paint, so a gap cannot pass for a match.
        got.fill(Qt::green);
        // Leaving out DrawChildren keeps the buttons and the language box out of the picture.
        page.render(&got, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        EXPECT_EQ(got, want) << "paint " << paint;
    }
}

TEST_F(StartPage, EnterAndEscapeDoNotEndThePage)
{
    TestHome home;
    CStartPageDlg page;
    page.show();
    // A plain QDialog closes on Escape and presses its default button on Enter. A rejected dialog
    // also has result 0, so it is the visibility check that tells whether Escape was swallowed.
    QTest::keyClick(&page, Qt::Key_Escape);
    QTest::keyClick(&page, Qt::Key_Return);
    QTest::keyClick(&page, Qt::Key_Enter);
    EXPECT_TRUE(page.isVisible());
    EXPECT_EQ(page.result(), 0);
    page.close();   // a close request ends the page
    EXPECT_FALSE(page.isVisible());
}

TEST_F(StartPage, ButtonsOpenTheirWindowsInOrder)
{
    TestHome home;
    CStartPageDlg page;
    std::vector<std::string> calls;
    int selectedSeenByMain = -1;
    // The two hooks stand in for the real windows. click() runs its slots before it returns, so
    // calls is complete on the next line.
    CStartPageDlg::s_runUserData = [&](CStartPageDlg* p) {
        calls.push_back("customers");
        p->m_bMemberSelected = 1;
    };
    CStartPageDlg::s_runMainDlg = [&](CStartPageDlg* p) {
        calls.push_back("main");
        selectedSeenByMain = p->m_bMemberSelected;
    };
    page.m_btnMember->click();
    EXPECT_EQ(calls, (std::vector<std::string>{"customers", "main"}));
    // The customer window sets the selection to 1, the main window sees it, and it is back to 0
    // once the main window has returned.
    EXPECT_EQ(selectedSeenByMain, 1);
    EXPECT_EQ(page.m_bMemberSelected, 0);

    calls.clear();
    // A selection left over from before: Detect has to clear it before the main window opens, not
    // after.
    page.m_bMemberSelected = 1;
    page.m_btnDetect->click();
    EXPECT_EQ(calls, (std::vector<std::string>{"main"}));
    EXPECT_EQ(selectedSeenByMain, 0);   // detection works for the guest
}

// The page lets its background go while the main window covers it: a paint
// then (the main window minimised) or after it must still show the picture.
TEST_F(StartPage, TheBackgroundIsPaintedDuringAndAfterTheMainWindow)
{
    TestHome home;
    CStartPageDlg page;
    page.show();
    const QImage before = page.grab().toImage();
    // Two pages showing only the plain colour would compare equal, so the picture must be there
    // before anything is compared.
    ASSERT_NE(before.pixel(10, 400), QColor(0x22, 0x12, 0x3B).rgb()) << "no background picture to compare";
    QImage during;
    // Runs in the middle of the click, while the page takes the main window to be open.
    CStartPageDlg::s_runMainDlg = [&](CStartPageDlg* p) { during = p->grab().toImage(); };
    page.m_btnDetect->click();
    EXPECT_EQ(during, before);
    EXPECT_EQ(page.grab().toImage(), before);
}

TEST_F(StartPage, TabReachesTheLanguageBoxAndAllThreeButtonsAndSpacePressesThem)
{
    TestHome home;
    CStartPageDlg page;
    page.show();
    page.activateWindow();
    // Without an active window QApplication::focusWidget() is null and the key clicks have no
    // target.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    page.m_cbLanguage->setFocus(Qt::OtherFocusReason);
    std::vector<QString> order;
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString());
    }
    // The three buttons and the box form a ring of four, so the fourth Tab is back at the box,
    // 1075, where the walk began. Two more Tabs then pass 1002 and land on 1003, the Detect
    // button.
    EXPECT_EQ(order, (std::vector<QString>{"1002", "1003", "1004", "1075"}));
    // A button reached by Tab shows it and answers Space.
    int runs = 0;
    CStartPageDlg::s_runMainDlg = [&](CStartPageDlg*) { ++runs; };
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), page.m_btnDetect);
    EXPECT_TRUE(page.m_btnDetect->ShowsFocusMark());
    // This button had the focus one Tab earlier, so its mark must go when the focus leaves.
    EXPECT_FALSE(page.m_btnMember->ShowsFocusMark());
    QTest::keyClick(page.m_btnDetect, Qt::Key_Space);
    EXPECT_EQ(runs, 1);
}

TEST_F(StartPage, KoreanIsNamedInKoreanAndQtsOwnTextsFollowThePack)
{
    TestHome home;
    ModalAnswerer answers;
    CStartPageDlg page;
    EXPECT_EQ(page.m_cbLanguage->itemText(3), QString::fromUtf8("한국어"));
    const struct {
        int index;
        const char* ok;
        const char* cancel;
    } cases[] = {{4, "Aceptar", "Cancelar"}, {3, "확인", "취소"}, {0, "确定", "取消"},
                 {1, "確定", "取消"},        {2, "OK", "Cancel"}};
    // The rows run on one page, so each switch also has to replace the button texts of the
    // language before it, down to plain OK and Cancel for English.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        page.m_cbLanguage->setCurrentIndex(c.index);
        page.OnCbnSelchangeLanguage(c.index);
        // Made after the switch because a message box takes its button texts when the buttons are
        // created. It is never shown, so answers has nothing to close.
        QMessageBox box(QMessageBox::Question, "t", "x", QMessageBox::Ok | QMessageBox::Cancel);
        EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QString::fromUtf8(c.ok));
        EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QString::fromUtf8(c.cancel));
    }
}

// The background work is stopped before the end, once, whichever way the
// program ends first.
TEST_F(StartPage, ExitEndsTheProcessWithZero)
{
    TestHome home;
    CStartPageDlg page;
    int stopped = 0;
    CQuorvelApp::SetBeforeExit([&] { ++stopped; });
    // The check inside the hook proves the order: the background work has already stopped when
    // termination is asked for. Throwing keeps the process alive and carries the code to the catch
    // below.
    CQuorvelApp::SetTerminateHookForTests([&](int code) {
        EXPECT_EQ(stopped, 1);
        throw Terminated{code};
    });
    try {
        page.OnBnClickedExit();
        FAIL() << "Exit returned";
    } catch (const Terminated& t) {
        EXPECT_EQ(t.code, 0);
    }
    // The second way to end, taken after the first has already stopped the work; the count must
    // stay at 1.
    theApp().ExitInstance();
    EXPECT_EQ(stopped, 1);
}

TEST(MediaRoots, CreatedUnlessAFileHasTheName)
{
    TestHome home;
    // The file has to take the name before the roots are created.
    WriteFile(home.file("Guests-Image"), "not a folder");
    theApp().CreateMediaRoots();
    EXPECT_TRUE(QFileInfo(home.file("Guests-Image")).isFile());
    EXPECT_TRUE(QFileInfo(home.file("Guests-Video")).isDir());
    // The image root is set to this path even though a file, not a folder, lies there.
    EXPECT_EQ(theApp().m_strImageRoot, home.file("Guests-Image"));
}
