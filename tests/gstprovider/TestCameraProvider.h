#pragma once
// A device provider of our own for the tests: USB video cameras that can be
// plugged in and pulled out at run time, seen by every GstDeviceMonitor of
// the process exactly as the V4L2 provider's devices are (class
// Video/Source, the udev properties, the caps a UVC camera lists). Linked
// into test binaries only; the program never carries it.
//
// A device's element is a live source bin that produces motion JPEG of the
// simulated capillary picture at the size negotiated downstream. A camera
// without MJPEG produces raw YUY2 only; a busy one fails to open as a V4L2
// node in use does; an unplugged one fails its stream as a vanished node
// does.
#include <QString>

namespace testcam {

enum class Kind {
    Mjpeg,     // image/jpeg 1280x720 and 640x480 (and YUY2 640x480)
    YuyvOnly,  // video/x-raw YUY2 only
    Busy,      // lists MJPEG, but its stream fails before the first picture ("busy")
    NoAccess,  // lists MJPEG, but the element cannot even start (a node it may not open)
};

struct DeviceDesc {
    QString name = QStringLiteral("Test Microscope");   // the display name
    QString vendorId = QStringLiteral("1d6b");          // 4 hex digits, as udev gives them
    QString productId;                                   // 4 hex digits
    Kind kind = Kind::Mjpeg;
};

// Registers the provider in this process (once; call after gst_init); with
// QUORVEL_TEST_HIDING_PROVIDER set or --media-server on the command line,
// the hiding provider below too.
void RegisterProvider();
// Registers a second provider as a desktop's media server has one: it hides
// the first from monitors that do not show all devices, and lists each
// plugged camera again under another name, without USB ids or device.path,
// naming its node only in "object.path" ("v4l2:/dev/videoN") and
// "api.v4l2.path". Once per process; before the first monitor is made.
void RegisterHidingProvider();
// RegisterHidingProvider ran in this process.
bool HidingProviderRegistered();

// Plugs a device in: started monitors post DEVICE_ADDED. Returns its node
// path ("/dev/videoN", never a real node's number).
QString Plug(const DeviceDesc& desc);
// Pulls it out: started monitors post DEVICE_REMOVED, and its running
// elements fail as an unplugged camera's do. False when not plugged.
bool Unplug(const QString& path);
void UnplugAll();

// Source elements made for devices and not yet finalized (leak checks).
int ElementsAlive();
// Errors the devices' elements have posted so far (busy, unplugged).
int ErrorsPosted();
// Pictures the device's elements have produced so far.
quint64 PicturesMade(const QString& path);

} // namespace testcam
