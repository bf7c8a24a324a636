#pragma once
// The detection workstation (dialog 102): title band, video area 1011 with
// the live picture, and the row of image buttons. The start page runs it
// modally; it never returns there (Close ends the process, Back restarts it).
//
// The window shows and forwards commands. What happens to frames (the
// camera hosts, the last frame, recording, snapshots, the best frame, the
// frame path's overlays) is the live feed's (livefeed/LiveFeed.h), which
// tells the window through signals what to show.
//
// Threads: the window lives on the UI thread and only there. The Wi-Fi link
// threads reach it through a WifiLinkGate that stops forwarding when the
// window goes; their pictures go through the gate to the feed, never here.
//
// Which camera is active and whether its picture runs is m_session's alone
// (UI thread only). Every camera event goes through Dispatch(); the camera
// state the capture side reads, the feed's m_bLive and its frame size are
// published from it, only there.
#include "app/DialogBuilder.h"
#include "app/Resources.h"
#include "capture/UsbCameraTypes.h"
#include "examination/CurrentExamination.h"
#include "compare/CompareDlg.h"
#include "livefeed/LiveFeed.h"
#include "mainwnd/CameraSession.h"
#include "mainwnd/MainLayout.h"
#include "records/MemberInfo.h"

#include <QDialog>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CGdipButton;
class CPictureEx;
class CMenuEx;
class CFrameTimeDlg;
class CWifiCapture;
class ProbeThread;
class ButtonThread;
class WifiWorker;
class WifiLinkGate;
class WifiHost;
class FramePane;
class CMeasureTools;
class DicomNotice;
class QLabel;
class QJsonObject;
class FingerStrip;
class CPreparationDlg;
namespace exam {
class ExamReportFlow;
class ExaminationStore;
}
class QPushButton;

class CQuorvelDlg : public QDialog, public CompareHost {
    Q_OBJECT
public:
    static constexpr int IDD = 102;
    // Timers (one QTimer each; 18, the recording seconds, is the feed's).
    static constexpr int kTimerDrag = 10;        // 50 ms drag step
    static constexpr int kTimerCopyRight = 13;   // middle button held 20 s
    static constexpr int kTimerFirstScan = 14;   // first USB scan after 1 s
    static constexpr int kTimerStatus = 19;      // snapshot notice, 1.5 s
    // Messages from the Wi-Fi threads.
    static constexpr int kMsgDeviceProbed = 1054;
    static constexpr int kMsgStreamRunning = 1056;
    static constexpr int kMsgBackToSearching = 1057;
    static constexpr int kCmdAbout = 16;
    using FinishStyle = LiveFeed::FinishStyle;

    // customer: who is examined (the guest by default).
    explicit CQuorvelDlg(const CurrentCustomer& customer = {}, QWidget* parent = nullptr);
    ~CQuorvelDlg() override;

    // Runs once, when the window is first shown (exec() shows it).
    bool OnInitDialog();
    bool Initialised() const { return m_bInitDone; }

    void ArrangeControls();
    void ShowCaptureControls(int show);
    // Ends a running recording (see LiveFeed::FinishRecording).
    void FinishRecording(FinishStyle style = FinishStyle::Normal);
    // Starts a clip (UI thread). False when none started; the status line
    // says why when the file could not be made.
    bool StartRecording();
    // Reopens the USB camera at w x h (menu items 3586/3587).
    void ChangeResolution(int w, int h);
    // The status line 1106 with text, hidden by timer 19 after ms.
    void ShowStatus(const QString& text, int ms = 1500);

    // A control by its template id, null when there is none.
    QWidget* Control(int id) const;

    // The screen metrics the layout uses: the primary screen's unless a test
    // (or a display without a work area) sets them.
    void SetScreenMetrics(const ScreenMetrics& m);
    ScreenMetrics Metrics() const;
    const MainLayout& Layout() const { return m_layout; }

    // What happens to the frames.
    LiveFeed& Feed() { return *m_feed; }
    const LiveFeed& Feed() const { return *m_feed; }
    // A copy of the last picture (under its lock).
    cv::Mat LastFrameCopy() const override { return m_feed->LastFrameCopy(); }
    const CurrentCustomer& Customer() const { return m_customer; }
    FramePane* VideoPane() const { return m_pVideo; }
    CFrameTimeDlg* FrameTimeStrip() const { return m_pFrameTimeDlg; }
    // The compare window while compare mode is on, else null.
    CComPareDLg* CompareWindow() const { return m_pCompareDlg.get(); }
    QDialog* ReportWindow() const { return m_pReportDlg; }
    bool IsFullScreen() const { return m_bFullScreen != 0; }
    bool IsDragging() const { return m_bDragging != 0; }
    // Back asked for the program to start again.
    bool RestartRequested() const { return m_bRestart != 0; }
    // Replaces the program restart of Back (tests).
    void SetRestart(std::function<bool()> restart) { m_restart = std::move(restart); }

    // --- the camera session (UI thread) ----------------------------------
    // Every camera event: the session decides, the window carries it out.
    void Dispatch(const CameraSession::Input& in);
    const CameraSession& Session() const { return m_session; }
    // The no-picture notice over the video area: the Wi-Fi frame thread's
    // word that no usable picture came for a while (true) or that pictures
    // are back (false). Shown only over a live Wi-Fi picture.
    void ShowStreamNotice(bool show);
    bool IsStreamNoticeShown() const;
    // The active camera's pictures have this size: the video area follows.
    void OnPictureSize(int width, int height);
    // What the Wi-Fi link threads are given as their host.
    WifiHost* LinkHost() const;
    // The PACS outbox's line in the title band; null when no PACS is set
    // (QuorvelDlgDicom.cpp).
    DicomNotice* PacsNotice() const { return m_pDicomNotice; }

    // --- the examination (UI thread; QuorvelDlgExamination.cpp) -------------
    // The customer's examination of the day, started or continued when the
    // window opened (none for the guest); the feed carries it to the files.
    const exam::CurrentExamination& Examination() const { return m_feed->Examination(); }
    // The window's connection to the register's examination record; null
    // without an examination.
    exam::ExaminationStore* ExaminationRecord() const { return m_exams.get(); }
    // The finger being examined: the strip, keys 1 to 8, or this.
    void ChooseFinger(exam::Finger f);
    exam::Finger CurrentFinger() const;
    FingerStrip* Fingers() const { return m_pFingers; }
    // Operator and institution of new examinations, remembered in Setup.ini.
    static QString RememberedOperator();
    static QString RememberedInstitution();
    static void Remember(const QString& op, const QString& institution);
    // The examination's operator, institution and preparation checklist,
    // asked in a box over the window, no nested event loop (the title band's
    // menu); Save stores
    // them with the examination under way and remembers operator and
    // institution. Null without an examination (the guest).
    CPreparationDlg* OpenPreparation();

    // --- review without a camera (UI thread; QuorvelDlgReview.cpp) ----------
    // With no camera, Pictures opens a stored picture into the video area as
    // a paused one: Compare, Report and the measuring menu then work on it,
    // with the scale and finger of its sidecar. False (nothing changes)
    // while a camera picture is shown, in compare mode, or when it does not load.
    bool OpenStoredPicture(const QString& path);
    // The stored picture under review; empty when none.
    const QString& ReviewedPicture() const { return m_strReviewed; }
    CMeasureTools* Measuring() const { return m_pMeasure; }
    // Replaces the file dialog of Pictures without a camera (tests): given
    // the folder, the chosen path or "" for Cancel.
    std::function<QString(const QString& folder)> m_chooseStoredPicture;

public slots:
    // UI-thread handlers.
    void OnDeviceProbedMsg(long lParam);     // 1054
    void OnStreamRunningMsg(long lParam);    // 1056
    void OnBackToSearchingMsg();             // 1057
    void OnFirstScan();                      // timer 14
    void OnDeviceChange();                   // WM_DEVICECHANGE
    void OnShutterButton();                  // a camera's own button
    void OnCaptureError(int kind, const QString& detail);
    void OnBnClickedPlay();
    void OnBnClickedReport();
    void OnBnClickedRetry();
    void OnBnClickedClose();
    void OnBnClickedBack();
    void OnBnClickedMinimize();
    void OnBnClickedFile();
    void OnBnClickedResolution();
    void OnBnClickedSnap();
    void OnBnClickedVideo();
    void OnBnClickedRuler();
    void OnBnClickedMagnification();
    // Compare mode and full screen (QuorvelDlgCompare.cpp).
    void OnBnClickedCompare(int mode);   // 1005: 0, 1006: 1
    void LeaveCompareMode();             // Back in compare mode
    void OnBnClickedPen();               // 1016
    void OnBnClickedErase();             // 1008
    void EnterFullScreen();              // 1001
    void BindCommandKeys();              // Snap, Record, Pause/Play, Ruler, Full screen
    void LeaveFullScreen();              // Close in full screen
    void OnMenuCommand(int id);
    void OnClose();                          // WM_CLOSE
    void OnDragStep();                       // timer 10
    void OnCopyRightTimer();                 // timer 13
    void OnStatusTimer();                    // timer 19

protected:
    void setVisible(bool visible) override;
    void paintEvent(QPaintEvent*) override;
    void closeEvent(QCloseEvent*) override;
    void reject() override {}
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;
    // A double click on the picture leaves full screen.
    bool eventFilter(QObject* watched, QEvent* event) override;

    // --- CompareHost (UI thread) ------------------------------------------
    bool IsLive() override { return m_feed->IsLive(); }
    QString CompareImageFolder() const override { return m_feed->ImageFolder(); }
    QString CompareVideoFolder() const override { return m_feed->VideoFolder(); }
    QSize CompareScreen() const override;

public:
    // The examination under way and the finger named, for the compare window.
    ExaminationUnderWay CompareExamination() const override;
    // The findings and report of the examination under way (the measure
    // menu's "Examination report…"); false when there is none.
    bool OpenExamReport();
    exam::ExamReportFlow* ExamReport() const { return m_pExamReport; }

private:
    // Tests reach the controls through the members below, by name.
    friend struct MainControls;
    // The controls take no focus and no end key: the window is worked by mouse.
    dialog::Builder m_ui{this, {.mouseOnly = true}};
    void ConnectFeed();
    void WireCompareCommands();
    // Ends the compare window: its clip stopped, its strokes cleared, no
    // picture going to its pane any more, then deleted.
    void DestroyCompareWindow();
    void PlaceFrameTimeOver(const QWidget* pane);
    void CreateControls();
    // The controls the code reaches, by name, once they exist.
    void NameControls();
    void DoDataExchange();
    void ApplyControlColours();
    void SetupButtons();
    void CreateMenus();
    void SetupMeasureTools();
    // A new snapshot's or clip's sidecar written on the disk worker, then
    // the file filed (FileMedia).
    void WriteSidecarThenFile(const QString& path, exam::MediaKind kind, exam::Finger finger);
    void StartExamination();
    void CreateFingerStrip();
    // Places the strip at the right of [left, right) in the title row,
    // leaving nameWidth to the name if it can; returns where the name ends.
    int PlaceFingerStrip(int left, int right, int nameWidth, const QRect& title);
    void CountPictures();
    // The finger and examination for a sidecar.
    QJsonObject RecordFields(exam::Finger finger) const;
    // Into the register (with an examination), then mediaFiled.
    void FileMedia(const QString& path, exam::MediaKind kind, exam::Finger finger);
    void OnClipStored(const QString& path);
    // The no-camera screen's commands and the picture under review (after
    // ApplyView put the no-camera controls up); EndReview when a camera
    // comes: its own picture and size take over.
    void ApplyReviewScreen();
    void EndReview();
    QString ChooseStoredPicture();
    // What the operator measured on the picture under review, into its sidecar.
    void WriteBackMeasurements();
    void SetupCustomerFolders();
    void ShowCustomerInTitle();
    void StartProbe();
    bool InHandbookArea(const QPoint& p) const;
    void RetireWorker(std::unique_ptr<WifiWorker> worker);
    void ReapRetired();
    void SwitchRulerOff();
    void OnRecordingStarted();
    void OnRecordingEnded(FinishStyle style);
    void SnapshotDone(const QString& text, bool ok, const QString& path);
    void RepaintOverRuler();
    void LoadShutter();
    void PlayShutter();
    void StopWorkers();
    // Carries one action out; an open answers with the event that follows.
    std::optional<CameraSession::Input> Carry(CameraSession::Action a, CameraSession::Event cause);
    void PublishSession();
    void ApplyView();
    void StartWifiLink();
    void StopWifiLink();
    bool OpenUsbCameraAt(const CaptureSize* size);
    void ShowDeviceInitFail();
    void ApplyStreamNotice(bool show);
    void PlaceStreamNotice();
    void SetupPacs();

    const CurrentCustomer m_customer;
    std::function<bool()> m_restart;
    bool m_bInitDone = false;
    bool m_bClosing = false;
    bool m_bHaveMetrics = false;
    ScreenMetrics m_metrics;
    MainLayout m_layout;

    // The feed outlives nothing of the window's but is destroyed before
    // its widgets (the panes it posts to).
    std::unique_ptr<LiveFeed> m_feed;

    int m_bDragging = 0;
    QPoint m_ptDragStart;
    QPoint m_ptWindowOrigin;
    int m_bFullScreen = 0;
    int m_bRestart = 0;
    bool m_bFrameTimeBeforeFullScreen = true;

    // The compare window while compare mode is on.
    std::unique_ptr<CComPareDLg> m_pCompareDlg;
    QDialog* m_pReportDlg = nullptr;
    CFrameTimeDlg* m_pFrameTimeDlg = nullptr;
    std::unique_ptr<ProbeThread> m_hProbeThread;
    std::unique_ptr<ButtonThread> m_hButtonThread;
    std::unique_ptr<CWifiCapture> m_pWifiCapture;
    std::vector<std::unique_ptr<WifiWorker>> m_retired;   // stopped, not yet finished
    std::unique_ptr<WifiLinkGate> m_pLinkGate;     // outlives the link threads

    DicomNotice* m_pDicomNotice = nullptr;   // UI thread only; child widget
    CPictureEx* m_picAnimation = nullptr;    // 1013
    CGdipButton* m_btnFullScreen = nullptr;   // 1001
    CGdipButton* m_btnRuler = nullptr;        // 1002
    CGdipButton* m_btnSnap = nullptr;         // 1003
    CGdipButton* m_btnPlay = nullptr;         // 1004
    CGdipButton* m_btnCompareImage = nullptr; // 1005
    CGdipButton* m_btnCompareVideo = nullptr; // 1006
    CGdipButton* m_btnErase = nullptr;        // 1008
    QPushButton* m_btnClose = nullptr;        // 1009
    QPushButton* m_btnMinimize = nullptr;     // 1010
    CGdipButton* m_btnBack = nullptr;         // 1012
    CGdipButton* m_btnReport = nullptr;       // 1014
    CGdipButton* m_btnVideo = nullptr;        // 1015
    CGdipButton* m_btnPen = nullptr;          // 1016
    CGdipButton* m_btnFile = nullptr;         // 1017
    CGdipButton* m_btnRetry = nullptr;        // 1022
    CGdipButton* m_btnResolution = nullptr;   // 1026
    CGdipButton* m_btnMagnification = nullptr;// 1027
    FramePane* m_pVideo = nullptr;            // 1011
    QLabel* m_pTitleBand = nullptr;           // 1007
    QLabel* m_pTitle = nullptr;               // 1035
    QLabel* m_pNoCamera = nullptr;            // 1023, the No camera picture
    QLabel* m_pLogo = nullptr;                // 1036
    QLabel* m_pNoCameraText = nullptr;        // 1096
    QLabel* m_pStatusLine = nullptr;          // 1106
    QLabel* m_pHandbook = nullptr;            // 1110, the handbook's link
    CMeasureTools* m_pMeasure = nullptr;      // child of this window, set in OnInitDialog before any camera runs
    FingerStrip* m_pFingers = nullptr;        // in the title band
    std::unique_ptr<exam::ExaminationStore> m_exams;   // UI thread only; null without an examination
    exam::ExamReportFlow* m_pExamReport = nullptr;     // child of this, made at the first report
    QString m_strReviewed;                    // the stored picture shown without a camera
    CMenuEx* m_pRulerMenu = nullptr;
    CMenuEx* m_pResolutionMenu = nullptr;
    QLabel* m_pStreamNotice = nullptr;        // over 1011, made when first needed
    QObject* m_pShutter = nullptr;            // WAVE 162, a sound effect (ShutterSound)
    bool m_bShutterLoaded = false;

    QTimer m_timerDrag, m_timerCopyRight, m_timerFirstScan, m_timerStatus;
    QTimer m_timerGiveBack;   // the allocator's free pages back, once a screen is left

    CameraSession m_session;
    CameraSession::View m_shown;              // what ApplyView last put on screen
    bool m_bViewApplied = false;
    bool m_bCameraBusy = false;               // UI thread: the last USB open failed on a busy camera
    bool m_bDispatching = false;
    std::vector<CameraSession::Input> m_pending;   // events that came while dispatching
    std::vector<CameraEntry> m_vecDevices;    // the session's accepted cameras, as last published

    res::StretchedPicture m_background{129, "BITMAP"};
    res::StretchedPicture m_videoFrame{231, "BITMAP"};
};
