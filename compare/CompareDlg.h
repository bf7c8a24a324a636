#pragma once
// The compare window (dialog 132): a child of the main window laid over its
// video area in compare mode. Left pane 1016: the live picture, with the
// operator's red pen strokes over it. Right pane 1017: a stored picture
// (mode 0) or clip (mode 1), chosen by a double click. Caption 1097, hint
// 1098, and in clip mode Play 1099, Pause 1101, Stop 1100, one picture
// back and forward (while paused) and the playback rate. Pictures and clips
// keep their aspect ratio, centred in their panes.
//
// Threads: UI thread only, except where noted. The capture threads reach the
// left pane through the main window (PostLiveFrame, under its lock); the
// player's output thread writes into m_surface (see CVideoSurface).
#include "app/Resources.h"
#include "app/DialogBuilder.h"
#include "view/FramePane.h"
#include "compare/ClipFrames.h"
#include "compare/CompareLayout.h"
#include "compare/StrokeList.h"
#include "compare/VideoSurface.h"
#include "examination/Finger.h"

#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>

#include <opencv2/core.hpp>

class CGdipButton;
class QLabel;
class QPushButton;
class CComPareDLg;
struct libvlc_instance_t;
struct libvlc_media_t;
struct libvlc_media_player_t;

// What the compare window reads of the main window (UI thread).
class CompareHost {
public:
    virtual ~CompareHost() = default;
    virtual bool IsLive() = 0;                      // m_bLive
    virtual cv::Mat LastFrameCopy() const = 0;      // m_pLastFrame, copied under its lock
    virtual QString CompareImageFolder() const = 0; // m_strImageFolder
    virtual QString CompareVideoFolder() const = 0; // m_strVideoFolder
    // SM_CXSCREEN and SM_CYFULLSCREEN.
    virtual QSize CompareScreen() const = 0;

    // The examination under way and its finger, so choosing a picture
    // offers the same finger of the customer's earlier examination first.
    struct ExaminationUnderWay {
        QString registerPath, customer;   // the customer's Number text
        qint64 id = 0;                    // 0: none under way
        exam::Finger finger = exam::Finger::None;
    };
    virtual ExaminationUnderWay CompareExamination() const { return {}; }
};

// 1016: what the camera or the frame path posts, with the strokes over it.
class CLivePane : public FramePane {
    Q_OBJECT
public:
    CLivePane(CComPareDLg* owner, QWidget* parent);
protected:
    void paintEvent(QPaintEvent* event) override;
private:
    CComPareDLg* m_pOwner;
};

// 1017: the chosen picture, or the clip's pictures (the last one held at
// its end), centred with their aspect kept.
class CClipPane : public QWidget {
    Q_OBJECT
public:
    CClipPane(CComPareDLg* owner, QWidget* parent);
    // Pictures of the clip painted so far (each at most once).
    quint64 PaintedFrames() const { return m_nPainted; }
    // Any thread: one queued repaint at a time.
    void RequestRepaint();
    // The pane paints every pixel itself (a picture, or a clip loaded): the
    // window behind it is then not repainted with every clip picture.
    void SetCovered(bool covered);
signals:
    void doubleClicked();
protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
private:
    CComPareDLg* m_pOwner;
    QPixmap m_scaled;          // the picture at the pane's size, made once per picture
    qint64 m_nScaledKey = -1;
    quint64 m_nPainted = 0;
    std::atomic<bool> m_bRepaintQueued{false};
};

struct VlcDeleter {
    void operator()(libvlc_instance_t* p) const;
    void operator()(libvlc_media_t* p) const;
    void operator()(libvlc_media_player_t* p) const;
};

class CComPareDLg : public QDialog {
    Q_OBJECT
public:
    static constexpr int IDD = 132;
    enum ControlId {
        kIdLivePane = 1016, kIdClipPane = 1017, kIdCaption = 1097, kIdHint = 1098, kIdPlay = 1099,
        kIdStop = 1100, kIdPause = 1101,
    };
    static constexpr int kTimerClipEnd = 100;
    static constexpr int kClipEndPeriodMs = 100;
    static constexpr float kPlaybackRate = 0.34f;
    static constexpr int kStateEnded = 6;   // libvlc_Ended

    CComPareDLg(int mode, CompareHost* host, QWidget* parent);
    ~CComPareDLg() override;

    // Layout, fonts, texts, button pictures (run once, before showing).
    bool OnInitDialog();
    const CompareLayout& Layout() const { return m_layout; }
    CLivePane* LivePane() const { return m_pLive; }
    CClipPane* ClipPane() const { return m_pClip; }

    // The double click on 1017.
    void OnStnDblclkClip();
    // Clip commands.
    void OnBnClickedClipPlay();
    void OnBnClickedClipPause();
    void OnBnClickedClipStop();
    // One picture forward (+1) or back (-1), while paused; false otherwise
    // or at either end.
    bool StepClip(int delta);
    void OnTimer();   // timer 100

    // What the clip buttons show: nothing loaded, playing, paused, or its
    // end reached (the last picture held).
    enum class ClipState { None, Playing, Paused, Ended };
    ClipState State() const { return m_clipState; }
    // The picture the paused clip shows after steps (-1 before any).
    int SteppedPicture() const { return m_nStepIndex; }
    // The last picture of a clip that ended (null otherwise).
    const QImage& HeldPicture() const { return m_held; }

    // Any thread, called by the main window under its compare lock: the
    // processed frame for the left pane (copied).
    void PostLiveFrame(const cv::Mat& frame);
    // The left pane as paused: the main window's last picture (the strokes
    // are painted over it by the pane).
    void RedrawPausedPane();

    // The client area as shown (strokes, picture or clip included), written
    // as a bottom-up BMP at the screen's depth: a whole file or none, never
    // over an existing one (a name taken meanwhile gets the next free
    // suffix, given back in *saved). False with the reason.
    bool SaveSnapshot(const QString& path, QString* error = nullptr, QString* saved = nullptr);
    // The same BMP's bytes, for a writer on another thread (empty: nothing
    // to store). UI thread.
    QByteArray SnapshotBytes();
    // What SaveSnapshot stores: the client area rendered now.
    QImage GrabClientArea();

    // Player state (libvlc_state_t), -1 without a player.
    int PlayerState() const;
    bool HasPlayer() const { return m_pPlayer != nullptr; }
    bool IsClipTimerActive() const { return m_timerClip.isActive(); }
    CVideoSurface& Surface() { return m_surface; }

    // Replaces the file dialog (tests): given (folder, filter), returns the
    // chosen path or "" for Cancel.
    std::function<QString(const QString&, const QString&)> m_chooseFile;

    // A chosen picture is shown registered onto the current one (the left
    // pane's picture as the switch went on or the picture was chosen), or
    // as it was taken. On by default; each switch to aligned aligns anew.
    void SetAligned(bool on);
    bool AlignedWanted() const { return m_bAlign; }
    // The right pane shows the aligned picture.
    bool ShowsAligned() const { return m_bAlign && !m_aligned.isNull(); }
    bool AlignmentPending() const { return m_nAlignDone != m_nAlignAsked; }
    // What the right pane shows in picture mode (null: nothing).
    const QImage& ShownPicture() const { return ShowsAligned() ? m_aligned : m_bitmap; }
    QPushButton* AlignedButton() const { return m_btnAligned; }
    QPushButton* AsTakenButton() const { return m_btnAsTaken; }
    QLabel* AlignNotice() const { return m_lblAlign; }

    int m_nMode = 0;
    QImage m_bitmap;                 // the chosen picture (mode 0)
    CStrokeList m_strokes;           // UI thread only
    int m_bDrawing = 0;
    QString m_strPicturePath;
    std::atomic<int> m_bPen{0};      // read by the capture threads (pen frames)
    CGdipButton* m_btnPlay = nullptr;
    CGdipButton* m_btnPause = nullptr;
    CGdipButton* m_btnStop = nullptr;
    CGdipButton* m_btnStepBack = nullptr;
    CGdipButton* m_btnStepForward = nullptr;
    QLabel* m_labelRate = nullptr;      // "0.34x"
    std::unique_ptr<libvlc_instance_t, VlcDeleter> m_pVlc;
    std::unique_ptr<libvlc_media_t, VlcDeleter> m_pMedia;
    unsigned char m_bNewMedia = 1;
    int m_nTimer = 0;
    QString m_strClipPath;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void reject() override {}
    void accept() override {}

private:
    friend class CClipPane;
    void CreateControls();
    QString ChooseFile(const QString& folder, const QString& filter);
    // The earlier examination's pictures of the finger under way: false
    // when there are none to offer, else *path is the one chosen, "" for
    // the file dialog; *cancelled when the operator chose neither.
    bool OfferEarlier(QString* path, bool* cancelled);
    void ShowPicture(const QString& path);
    void StartAlignment();
    void ShowAlignSwitch();
    bool OverLeftPane(const QPoint& windowPos) const;
    void UpdateCursor(const QPoint& windowPos);
    void ReleasePlayer();
    void SetClipState(ClipState state);
    int CurrentPicture();
    void ResumeAtStep();

    CompareHost* m_pHost;
    CompareLayout m_layout;
    bool m_bInitDone = false;
    // A mouse-driven child window: no control takes the focus or an end key.
    dialog::Builder m_ui{this, {.mouseOnly = true}};
    CLivePane* m_pLive = nullptr;
    CClipPane* m_pClip = nullptr;
    QLabel* m_lblCaption = nullptr;
    QLabel* m_lblHint = nullptr;
    res::StretchedPicture m_background{147, "BITMAP"};
    std::unique_ptr<QCursor> m_penCursor;
    qint64 m_nPictureKey = 0;        // changes with every picture loaded
    QTimer m_timerClip;
    ClipState m_clipState = ClipState::None;
    QImage m_held;                   // the ended clip's last picture
    ClipFrames m_frames;             // the clip's pictures, for steps
    int m_nStepIndex = -1;           // the picture a step showed
    QImage m_stepped;                // that picture, fitted to the pane
    CVideoSurface m_surface;
    // After m_surface: the player is stopped and released before the
    // buffers it writes into go.
    std::unique_ptr<libvlc_media_player_t, VlcDeleter> m_pPlayer;

    bool m_bAlign = true;            // the switch: aligned / as taken
    QImage m_aligned;                // m_bitmap registered onto the current picture; null: not (yet)
    quint64 m_nAlignAsked = 0;       // UI thread only: the latest alignment started,
    quint64 m_nAlignDone = 0;        // and the latest answered (older answers are dropped)
    QPushButton* m_btnAligned = nullptr;
    QPushButton* m_btnAsTaken = nullptr;
    QLabel* m_lblAlign = nullptr;    // why a picture is shown as taken
    // Last: its worker (the alignment) ends before anything it answers to goes.
    QThreadPool m_alignPool;
};
