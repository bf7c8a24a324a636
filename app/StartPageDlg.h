#pragma once
// The first window: customer records, detection, exit and the language.
// It also holds the current customer for the windows opened from it.
#include "app/DialogBuilder.h"
#include "records/MemberInfo.h"
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <functional>

class CGdipButton;

class CStartPageDlg : public QDialog {
    Q_OBJECT
public:
    explicit CStartPageDlg(QWidget* parent = nullptr);
    ~CStartPageDlg() override;

    // The five packs in combo-box order.
    static QString LanguageName(int index);
    static QString LanguageFileName(int index);
    static constexpr int kLanguageCount = 5;

    void LoadLanguage(int index);
    void ApplyStartPageTexts();

    // The windows opened from here are registered by the program (and by
    // tests): each runs its window modally and returns when it ends.
    static std::function<void(CStartPageDlg*)> s_runUserData;
    static std::function<void(CStartPageDlg*)> s_runMainDlg;
    // Work that waits until the page's first picture is on screen (once).
    static std::function<void()> s_afterFirstPaint;

    CGdipButton* m_btnMember = nullptr;
    CGdipButton* m_btnDetect = nullptr;
    CGdipButton* m_btnExit = nullptr;
    QString m_strSetupFile;
    QComboBox* m_cbLanguage = nullptr;
    MemberInfo m_curMember;
    int m_bMemberSelected = 0;
    bool m_bPainted = false;   // UI thread only

public slots:
    void OnBnClickedMember();
    void OnBnClickedDetect();
    void OnBnClickedExit();
    void OnCbnSelchangeLanguage(int index);

protected:
    void paintEvent(QPaintEvent*) override;
    void closeEvent(QCloseEvent*) override;
    void showEvent(QShowEvent*) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    bool OnInitDialog();
    dialog::Builder m_ui{this};   // makes the controls; no end key ends the page
    void PlaceLanguageBox();
    bool m_bLanguageBoxPlaced = false;   // UI thread only
    void RunMainWindow();
    // The background as painted; let go while the main window covers the
    // page. UI thread only.
    QImage m_background;
    bool m_bHaveBackground = false;
    int ReadSetting();   // the stored language index
};
