/*
 * Turns camera and window events into state changes and an ordered list of actions for the caller
 * to carry out. Handle copies the old state, lets Step change the fields and collect the actions,
 * then has LogChange compare old with new. Step shares two transitions between its cases:
 * LoseCamera, which drops whatever camera is active, and OpenFirstDevice, which starts on a USB
 * camera. Opening is asynchronous: m_bOpening stays set until a later event reports the outcome.
 */
#include "mainwnd/CameraSession.h"
#include "app/Log.h"

using A = CameraSession::Action;
using E = CameraSession::Event;
using Src = CameraSession::Source;
using Scr = CameraSession::Screen;

namespace {
// A paused picture counts as showing: the camera is still in use, so losing it must be handled as
// for a live one.
bool Showing(Scr s) { return s == Scr::Live || s == Scr::Paused; }
}

CameraSession::View CameraSession::Shown() const
{
    View v;
    v.screen = m_screen;
    v.captureControls = Showing(m_screen);
    v.animation = m_screen == Scr::Searching;
    v.noCamera = m_screen == Scr::NoCamera;
    v.playLook = m_screen == Scr::Live ? 1 : 0;
    v.frameTimeStrip = Showing(m_screen) && m_source != Src::Wifi;
    // The stall flag outlives a pause, so the notice returns on resume if pictures are still
    // missing.
    v.streamNotice = m_screen == Scr::Live && m_source == Src::Wifi && m_bStalled;
    return v;
}

// Devices are told apart by display name alone, so two cameras of the same name count as one.
bool CameraSession::Listed(const QString& displayName) const
{
    for (const CameraEntry& e : m_devices)
        if (e.displayName == displayName)
            return true;
    return false;
}

// True only when the size really changes, which is what makes callers ask for Arrange. From the
// initial 1280 x 720, a report of 1280 x 720 or 0 x 0 gives false and keeps the size; 640 x 480
// gives true.
bool CameraSession::SetFrameSize(int w, int h)
{
    if (w <= 0 || h <= 0 || (w == m_frameWidth && h == m_frameHeight))
        return false;
    m_frameWidth = w;
    m_frameHeight = h;
    return true;
}

// Needs a non-empty m_devices, since front() on an empty vector is undefined. The screen is left
// as it is until UsbOpened arrives.
void CameraSession::OpenFirstDevice(std::vector<Action>& out)
{
    // The USB camera is published before it is opened: the probe stops.
    m_source = Src::Usb;
    m_usbDevice = m_devices.front().displayName;
    m_bOpening = true;
    out.push_back(A::OpenUsb);
}

// Drops the active camera, if there is one, and moves to the next screen. A caller about to open
// another device passes search as false, so that no probe is started. The device list, frame size
// and requested size survive.
void CameraSession::LoseCamera(Scr next, std::vector<Action>& out, bool search)
{
    // The checks on m_screen and m_source must come before the resets below, or the clip would not
    // be finished nor the camera closed.
    if (Showing(m_screen))
        out.push_back(A::FinishRecording);
    if (m_source == Src::Usb)
        out.push_back(A::CloseUsb);
    if (m_source == Src::Wifi)
        out.push_back(A::StopWifiLink);
    m_source = Src::None;
    m_usbDevice.clear();
    m_bOpening = false;
    m_bStalled = false;
    m_screen = next;
    if (next == Scr::Searching && search)
        out.push_back(A::StartProbe);
}

std::vector<CameraSession::Action> CameraSession::Handle(const Input& in)
{
    // Step overwrites these fields, so the log needs copies taken beforehand.
    const Src source = m_source;
    const Scr screen = m_screen;
    const QString device = m_usbDevice;
    const bool stalled = m_bStalled;
    std::vector<Action> out = Step(in);
    LogChange(source, screen, device, stalled);
    return out;
}

// One line per change worth knowing about afterwards: found, lost, back,
// nothing found, the Wi-Fi picture stalling and resuming.
void CameraSession::LogChange(Source source, Screen screen, const QString& device, bool stalled)
{
    auto name = [](Src s, const QString& dev) { return s == Src::Wifi ? QStringLiteral("the Wi-Fi camera") : dev; };
    const QLoggingCategory& before = source == Src::Wifi ? lcWifi() : lcCamera();
    const QLoggingCategory& now = m_source == Src::Wifi ? lcWifi() : lcCamera();
    const bool wasShowing = Showing(screen);
    const bool showing = Showing(m_screen);
    // Reopening the same USB camera at another size changes neither source nor name, so it is not
    // logged as a loss.
    if (wasShowing && (m_source != source || (source == Src::Usb && m_usbDevice != device))) {
        qCWarning(before).noquote() << "camera lost:" << name(source, device);
        m_bLost = true;
    }
    // A camera is reported once its picture shows, not when it is chosen: for Wi-Fi that is at
    // WifiStreaming, not WifiAnswered. m_bLost persists through the search between, so USB lost
    // and then reopened logs "camera back:".
    if (showing && (!wasShowing || m_source != source)) {
        qCInfo(now).noquote() << (m_bLost ? "camera back:" : "camera found:") << name(m_source, m_usbDevice);
        m_bLost = false;
    }
    if (m_screen == Scr::NoCamera && screen != Scr::NoCamera)
        qCWarning(lcCamera) << "no camera found";
    // Wi-Fi must be the source both before and after; otherwise the flag reset in LoseCamera would
    // be logged as pictures resuming.
    if (m_source == Src::Wifi && source == Src::Wifi && m_bStalled != stalled) {
        if (m_bStalled)
            qCWarning(lcWifi) << "no picture from the Wi-Fi camera";
        else
            qCInfo(lcWifi) << "pictures from the Wi-Fi camera again";
    }
}

std::vector<CameraSession::Action> CameraSession::Step(const Input& in)
{
    std::vector<Action> out;
    switch (in.event) {
    case E::FirstScan:
    case E::DevicesChanged:
        // The list is replaced whichever camera is in use, so a later open or resolution change
        // picks from the newest scan.
        m_devices = in.devices;
        // LoseCamera leaves the source at None, so the last test of this case can open a
        // replacement in the same call. With A live and a new list of only B, the actions are
        // FinishRecording, CloseUsb, OpenUsb; with an empty list, StartProbe comes last instead.
        if (m_source == Src::Usb) {
            // Only the loss of the camera in use matters; others come and go.
            if (Listed(m_usbDevice))
                break;
            // Another accepted camera still listed is opened instead of a search.
            LoseCamera(m_screen == Scr::NoCamera ? Scr::NoCamera : Scr::Searching, out,
                       m_devices.empty());
        }
        // The Wi-Fi camera in use keeps the frame path; a USB camera is only listed.
        if (m_source == Src::None && !m_devices.empty())
            OpenFirstDevice(out);
        break;

    case E::UsbOpened:
        // Drops an answer that arrives after the camera was given up, or a second one for the same
        // opening.
        if (m_source != Src::Usb || !m_bOpening)
            break;
        m_bOpening = false;
        if (SetFrameSize(in.width, in.height))
            out.push_back(A::Arrange);
        // A new live session starts live.
        m_screen = Scr::Live;
        m_bStalled = false;
        break;

    case E::UsbCannotOpen:
        if (m_source != Src::Usb)
            break;
        // A camera opened from the NoCamera screen falls back to it without a probe; from any
        // other screen the search starts again.
        LoseCamera(m_screen == Scr::NoCamera ? Scr::NoCamera : Scr::Searching, out);
        out.push_back(A::InitFailBox);
        break;

    case E::UsbLost:
        if (m_source != Src::Usb)
            break;
        if (m_bOpening) {
            // Never delivered: it could not be opened.
            LoseCamera(m_screen == Scr::NoCamera ? Scr::NoCamera : Scr::Searching, out);
            out.push_back(A::InitFailBox);
            break;
        }
        LoseCamera(Scr::Searching, out);
        break;

    case E::WifiAnswered:
        // A USB camera that came meanwhile keeps the frame path.
        if (m_source != Src::None)
            break;
        m_source = Src::Wifi;
        m_screen = Scr::Searching;   // until the stream runs
        m_bStalled = false;
        out.push_back(A::StartWifiLink);
        break;

    case E::WifiStreaming:
        // Requiring Searching keeps a repeated message from setting a paused picture live.
        if (m_source != Src::Wifi || m_screen != Scr::Searching)
            break;
        m_screen = Scr::Live;
        break;

    case E::WifiGone:
        if (m_source == Src::Usb)
            break;   // the probe's word is about the Wi-Fi camera only
        // With no active camera this only changes the screen. No probe follows, because LoseCamera
        // starts one only for Searching; Retry does that.
        LoseCamera(Scr::NoCamera, out);
        break;

    case E::Retry:
    case E::BackToSearching:
        if (m_source != Src::None)
            break;
        m_screen = Scr::Searching;
        if (in.event == E::Retry)
            out.push_back(A::StartProbe);
        break;

    case E::PlayPause:
        // The clip is finished before the freeze, and resuming does not start a new one. On the
        // other two screens the event does nothing.
        if (m_screen == Scr::Live) {
            out.push_back(A::FinishRecording);
            m_screen = Scr::Paused;
            out.push_back(A::Freeze);
        } else if (m_screen == Scr::Paused) {
            m_screen = Scr::Live;
            out.push_back(A::Resume);
        }
        break;

    case E::Resolution:
        if (in.width <= 0 || in.height <= 0)
            break;
        // The size is remembered even when it cannot be applied now, as with Wi-Fi in use or a USB
        // opening still unanswered.
        m_requested = CaptureSize{in.width, in.height};
        m_bRequested = true;
        if (m_source != Src::Usb || m_bOpening || m_devices.empty())
            break;
        if (Showing(m_screen))
            out.push_back(A::FinishRecording);
        // The old camera is closed before the reopen is asked for. The screen stays Live or Paused
        // meanwhile, and UsbOpened then sets it Live.
        out.push_back(A::CloseUsb);
        // ReopenUsb opens the first listed device, so the name must follow it for later Listed
        // checks to test the right camera.
        m_usbDevice = m_devices.front().displayName;
        m_bOpening = true;
        out.push_back(A::ReopenUsb);
        break;

    case E::PictureSize:
        if (m_source != Src::None && SetFrameSize(in.width, in.height))
            out.push_back(A::Arrange);
        break;

    case E::StreamStalled:
    case E::StreamResumed:
        // Stall events matter only for Wi-Fi; one arriving after a switch to USB must not mark
        // that picture as stalled.
        if (m_source == Src::Wifi)
            m_bStalled = in.event == E::StreamStalled;
        break;

    case E::Close:
        if (Showing(m_screen))
            out.push_back(A::FinishRecording);
        break;
    }
    return out;
}

// The Name switches have no default, so a compiler that checks enum switches can point out a
// missing enumerator. The "?" covers values outside the enumeration.
const char* CameraSession::Name(Source s)
{
    switch (s) {
    case Src::None: return "none";
    case Src::Usb: return "USB";
    case Src::Wifi: return "Wi-Fi";
    }
    return "?";
}

const char* CameraSession::Name(Screen s)
{
    switch (s) {
    case Scr::Searching: return "Searching";
    case Scr::Live: return "Live";
    case Scr::Paused: return "Paused";
    case Scr::NoCamera: return "No camera";
    }
    return "?";
}

const char* CameraSession::Name(Event e)
{
    switch (e) {
    case E::FirstScan: return "first scan";
    case E::DevicesChanged: return "devices changed";
    case E::UsbOpened: return "USB opened";
    case E::UsbCannotOpen: return "USB cannot open";
    case E::UsbLost: return "USB lost";
    case E::WifiAnswered: return "Wi-Fi answered";
    case E::WifiStreaming: return "Wi-Fi streaming";
    case E::WifiGone: return "Wi-Fi gone";
    case E::Retry: return "Retry";
    case E::BackToSearching: return "back to searching";
    case E::PlayPause: return "Play/Pause";
    case E::Resolution: return "resolution";
    case E::PictureSize: return "picture size";
    case E::StreamStalled: return "stream stalled";
    case E::StreamResumed: return "stream resumed";
    case E::Close: return "Close";
    }
    return "?";
}

// These texts match the enumerators' spelling, so a printed action can be searched for in the
// code.
const char* CameraSession::Name(Action a)
{
    switch (a) {
    case A::FinishRecording: return "FinishRecording";
    case A::CloseUsb: return "CloseUsb";
    case A::OpenUsb: return "OpenUsb";
    case A::ReopenUsb: return "ReopenUsb";
    case A::StartWifiLink: return "StartWifiLink";
    case A::StopWifiLink: return "StopWifiLink";
    case A::StartProbe: return "StartProbe";
    case A::Freeze: return "Freeze";
    case A::Resume: return "Resume";
    case A::Arrange: return "Arrange";
    case A::InitFailBox: return "InitFailBox";
    }
    return "?";
}
