#pragma once
// The detection workstation (dialog 102): title band, video area 1011 with
// the live picture, and the row of image buttons. The start page runs it
// modally; it never returns there (Close ends the process, Back restarts it).
//
// Threads: the window lives on the UI thread. The USB camera reaches it
// through CaptureHost, the Wi-Fi link threads through a WifiLinkGate that
// stops forwarding when the window goes; they read the atomic flags below,
// post finished pictures to the FramePane and hop to the UI thread for
// anything else. m_pLastFrame is guarded by m_lastFrameMutex, held only for
// a copy or a swap of references; it may share the buffer of the frame that
// produced it, which is then never written to again (the cameras decode into
// a buffer nobody else holds).
//
// Which camera is active and whether its picture runs is m_session's alone
// (UI thread only). Every camera event goes through Dispatch(); the flags
// g_bUsbCamera, g_bWifiCamera, m_bLive, m_bFreezeRequest, m_vecDevices and
// m_nFrameWidth/Height are views of it, written only there.
#include "capture/CaptureHost.h"
#include "capture/Encoder.h"
#include "capture/UsbCameraTypes.h"
#include "capture/WifiHost.h"
#include "mainwnd/BestFrame.h"
#include "mainwnd/CameraSession.h"
#include "compare/CompareDlg.h"
#include "mainwnd/MainLayout.h"

#include <QDialog>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

class CGdipButton;
class CPictureEx;
class CMenuEx;
class CFrameTimeDlg;
class CUsbCamera;
class CWifiCapture;
class ProbeThread;
class ButtonThread;
class WifiWorker;
class WifiLinkGate;
class FramePane;
class CMeasureTools;
class QLabel;
class QPushButton;
class QSoundEffect;

class CQuorvelDlg : public QDialog, public CaptureHost, public CompareHost {
    Q_OBJECT
public:
    static constexpr int IDD = 102;
    // Timers (one QTimer each).
    static constexpr int kTimerDrag = 10;        // 50 ms drag step
    static constexpr int kTimerCopyRight = 13;   // middle button held 20 s
    static constexpr int kTimerFirstScan = 14;   // first USB scan after 1 s
    static constexpr int kTimerRecord = 18;      // recording seconds
    static constexpr int kTimerStatus = 19;      // snapshot notice, 1.5 s
    // Messages from the Wi-Fi threads.
    static constexpr int kMsgDeviceProbed = 1054;
    static constexpr int kMsgStreamRunning = 1056;
    static constexpr int kMsgBackToSearching = 1057;
    static constexpr int kCmdAbout = 16;
    static constexpr int kNotifyMsg = 32769;

    explicit CQuorvelDlg(QWidget* parent = nullptr);
    ~CQuorvelDlg() override;

    // Runs once, when the window is first shown (exec() shows it).
    bool OnInitDialog();
    bool Initialised() const { return m_bInitDone; }

    void ArrangeControls();
    void ShowCaptureControls(int show);
    bool OpenUsbCamera();
    // How a caller of FinishRecording differs: Close 1009 attaches no
    // preview and updates no button (the process ends); WM_CLOSE updates no
    // button; full screen neither repaints 1015 nor shows the clock strip.
    enum class FinishStyle { Normal, Closing, WindowClose, FullScreen };
    // Ends a running recording (any thread; off the UI thread the flag is
    // cleared at once and the rest runs on the UI thread).
    void FinishRecording(int delayMs, FinishStyle style = FinishStyle::Normal);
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

    // A copy of the last picture (under its lock).
    cv::Mat LastFrameCopy() const override;
    // Replaces the program restart of Back (tests).
    std::function<bool()> m_restart;
    // Makes the encoder of a new clip (tests hand in one of their own).
    std::function<std::unique_ptr<CEncoder>()> m_createEncoder;
    // Where the snapshot in compare mode is stored, on the UI thread; unset:
    // the compare window's SaveSnapshot. True when the file is complete,
    // else error says why. The path never names an existing file.
    std::function<bool(const QString& path, QString* error)> m_saveCompareSnapshot;
    // The path of the clip being recorded or last recorded (UI thread).
    QString m_strClipPath;

    // --- CaptureHost (streaming thread unless noted) -----------------------
    bool IsFreezeRequested() override { return m_bFreezeRequest.load() != 0; }
    void ClearFreezeRequest() override { m_bFreezeRequest = 0; }
    void StoreFrozenFrame(const cv::Mat& frame) override;
    bool IsRecording() override { return m_bRecording.load() != 0; }
    bool IsRulerShown() override { return m_bShowRuler.load() != 0; }
    bool IsSnapRequested() override { return m_bSnapRequest.load() != 0; }
    bool IsLive() override { return m_bLive.load() != 0; }
    bool IsComparePenActive() override;
    void ProcessFrame(cv::Mat* frame) override;   // also the Wi-Fi frame thread's
    // The Wi-Fi frame thread, while a picture decodes: the pane scales the
    // rows the frame path will not draw on as they land.
    void FrameRowsReady(const cv::Mat& frame, int readyFrom);
    void TakeSnapshot(cv::Mat* picture, int captureWidth, int captureHeight) override;
    bool WantsFrame() override;
    // With the best-frame option: the sharpest frame of the last 2 s when
    // `current` is markedly worse, else empty (any thread).
    cv::Mat SharperRecentFrame(const cv::Mat& current);
    void OfferFrame(const cv::Mat& frame) override;
    void OnShutterButton() override;                                      // UI thread
    void OnCameraDeviceChange(bool added, const CameraEntry& device) override;  // UI thread

    // The USB camera's stream failed (UI thread): kind 0 before its first
    // picture (the "cannot open" path), 1 after pictures came (lost).
    void OnCaptureError(int kind, const QString& detail) override;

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

    // The ruler drawing on a frame, with the current scale.
    void DrawRuler(cv::Mat& frame);

public slots:
    // UI-thread handlers.
    void OnDeviceProbedMsg(long lParam);     // 1054
    void OnStreamRunningMsg(long lParam);    // 1056
    void OnBackToSearchingMsg();             // 1057
    void OnFirstScan();                      // timer 14
    void OnDeviceChange();                   // WM_DEVICECHANGE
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
    void LeaveFullScreen();              // Close in full screen
    void OnMenuCommand(int id);
    void OnClose();                          // WM_CLOSE
    void OnDragStep();                       // timer 10
    void OnCopyRightTimer();                 // timer 13
    void OnStatusTimer();                    // timer 19
    void OnRecordTimer();                    // timer 18

public:
    // --- members shared with the capture code ------------------------------
    std::atomic<int> m_bSnapRequest{0};
    int m_bDragging = 0;
    QPoint m_ptDragStart;
    QPoint m_ptWindowOrigin;
    std::atomic<int> m_nRecordSeconds{0};
    // The compare window while compare mode is on (UI thread; the capture
    // threads reach its live pane through m_pCompareLive).
    std::unique_ptr<CComPareDLg> m_pCompareDlg;
    CPictureEx* m_picAnimation = nullptr;    // 1013
    QDialog* m_pReportDlg = nullptr;
    CFrameTimeDlg* m_pFrameTimeDlg = nullptr;
    std::unique_ptr<ProbeThread> m_hProbeThread;
    std::unique_ptr<ButtonThread> m_hButtonThread;
    int m_probeSocket = -1;
    int m_buttonSocket = -1;
    std::unique_ptr<CWifiCapture> m_pWifiCapture;
    int m_nNoDeviceId = 1023;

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
    CMeasureTools* m_pMeasure = nullptr;      // child of this window, set in OnInitDialog before any camera runs
    CBestFrameKeeper m_bestFrame;             // any thread: locks its own window

    std::atomic<int> m_bFullScreen{0};
    std::atomic<int> m_bShowRuler{0};
    std::atomic<int> m_bLive{1};
    std::atomic<int> m_bRecording{0};
    std::atomic<int> m_bFreezeRequest{0};
    int m_bRestart = 0;
    QString m_strSnapName;                    // UI thread only
    CMenuEx* m_pRulerMenu = nullptr;
    CMenuEx* m_pResolutionMenu = nullptr;
    std::vector<CameraEntry> m_vecDevices;
    CUsbCamera* m_pCamera = nullptr;
    std::atomic<int> m_nScaleIndex{0};
    cv::Mat m_pLastFrame;                     // guarded by m_lastFrameMutex
    int m_nFormatCount = 0;
    CaptureFormat m_formats[kMaxCaptureFormats];
    std::atomic<int> m_nFrameWidth{1280};
    std::atomic<int> m_nFrameHeight{720};
    QString m_strImageFolder;
    QString m_strLastImagePath;               // UI thread only
    QString m_strVideoFolder;
    // The running recording's encoder: guarded by m_encoderMutex (the frame
    // thread holds it while it hands a frame over).
    std::unique_ptr<CEncoder> m_pEncoder;
    std::mutex m_encoderMutex;

protected:
    void setVisible(bool visible) override;
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent*) override;
    void reject() override {}
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;

    // --- CompareHost (UI thread) ------------------------------------------
    QString CompareImageFolder() const override { return m_strImageFolder; }
    QString CompareVideoFolder() const override { return m_strVideoFolder; }
    QSize CompareScreen() const override;

private:
    void WireCompareCommands();
    // Ends the compare window: its clip stopped, its strokes cleared, no
    // picture going to its pane any more, then deleted.
    void DestroyCompareWindow();
    // The frame path in compare mode: the picture to the left pane and
    // m_pLastFrame. False when there is no compare window.
    bool ShowInCompareWindow(const cv::Mat& frame);
    // The pane the live picture belongs on now: 1016 in compare mode, else 1011.
    FramePane* LivePane() const;
    void PlaceFrameTimeOver(const QWidget* pane);
    // The camera's preview on pane, while the picture runs and no overlay
    // needs the frame path.
    void RunPreviewOn(FramePane* pane);
    void CreateControls();
    void DoDataExchange();
    void ApplyControlColours();
    void SetupButtons();
    void CreateMenus();
    void SetupMeasureTools();
    void WriteSnapshotSidecar(const QString& bmpPath);
    void SetupCustomerFolders();
    void ShowCustomerInTitle();
    void ShowFrozenFrame();
    void StartProbe();
    bool InHandbookArea(const QPoint& p) const;
    void QueueRulerRepaint();
    void RefreshClock(const QString& stamp);
    void RetireWorker(std::unique_ptr<WifiWorker> worker);
    void EndRecording(int delayMs, FinishStyle style);
    void FeedEncoder(const cv::Mat& frame);
    void SwitchRulerOff();
    // Stores a stamped snapshot picture (frame thread or UI thread).
    void StoreSnapshot(cv::Mat& picture);
    void SnapshotDone(const QString& text, bool ok, const QString& path);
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

    bool m_bInitDone = false;
    std::atomic<bool> m_bClosing{false};
    bool m_bHaveMetrics = false;
    ScreenMetrics m_metrics;
    MainLayout m_layout;

    // The frame as the last picture: by reference (share) or copied into a
    // buffer of its own. Takes m_lastFrameMutex.
    void KeepLastFrame(const cv::Mat& frame, bool share);
    mutable std::mutex m_lastFrameMutex;
    quint64 m_nLastFrameGen = 0;              // under m_lastFrameMutex
    // What the paused pane shows: (frame generation, ruler, scale).
    quint64 m_nShownFrozenGen = ~quint64(0);
    int m_nShownFrozenRuler = -1;
    int m_nShownFrozenScale = -1;

    std::mutex m_clockMutex;
    QString m_strLastClock;
    std::atomic<bool> m_bRulerRepaintQueued{false};

    bool m_bFrameTimeBeforeFullScreen = true;
    std::mutex m_compareMutex;
    CComPareDLg* m_pCompareLive = nullptr;    // guarded by m_compareMutex

    QSoundEffect* m_pShutter = nullptr;       // WAVE 162, UI thread only
    QTimer m_timerDrag, m_timerCopyRight, m_timerFirstScan, m_timerRecord, m_timerStatus;
    std::vector<std::unique_ptr<WifiWorker>> m_retired;   // stopped, not yet finished

    CameraSession m_session;                  // UI thread only
    CameraSession::View m_shown;              // what ApplyView last put on screen
    bool m_bViewApplied = false;
    bool m_bCameraBusy = false;               // UI thread: the last USB open failed on a busy camera
    bool m_bDispatching = false;
    std::vector<CameraSession::Input> m_pending;   // events that came while dispatching
    std::unique_ptr<WifiLinkGate> m_pLinkGate;     // outlives the link threads
    QLabel* m_pStreamNotice = nullptr;        // over 1011, made when first needed; UI thread only
    std::atomic<quint64> m_nReportedSize{0};  // last picture size asked for (w << 32 | h)
    bool m_bScalingAhead = false;             // the picture decoding now; the Wi-Fi frame thread only

    QPixmap m_bmpBackground;   // 129
    QPixmap m_bmpVideoFrame;   // 231
    QPixmap m_scaledBackground, m_scaledVideoFrame;
};
