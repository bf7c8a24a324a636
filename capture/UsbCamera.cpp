#include "app/Log.h"
#include "capture/UsbCamera.h"

#include "app/QuorvelApp.h"
#include "capture/DeviceConfig.h"
#include "capture/FrameImage.h"
#include "view/FramePane.h"
#include "capture/SimCamera.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QtDebug>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <unistd.h>

namespace {

void EnsureGst()
{
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

QString PropString(const GstStructure* props, const char* key)
{
    if (!props || !gst_structure_has_field(props, key))
        return {};
    const GValue* v = gst_structure_get_value(props, key);
    if (G_VALUE_HOLDS_STRING(v))
        return QString::fromUtf8(g_value_get_string(v));
    if (G_VALUE_HOLDS_UINT(v))
        return QString::asprintf("%04x", g_value_get_uint(v));
    if (G_VALUE_HOLDS_INT(v))
        return QString::asprintf("%04x", g_value_get_int(v));
    return {};
}

// Without udev properties: the USB device above the video node in sysfs.
QString SysfsId(const QString& devicePath, const char* file)
{
    const QString node = QFileInfo(devicePath).fileName();
    QString dir = QFileInfo("/sys/class/video4linux/" + node + "/device").canonicalFilePath();
    for (int up = 0; up < 4 && !dir.isEmpty() && dir != "/"; ++up) {
        QFile f(dir + "/" + file);
        if (f.open(QIODevice::ReadOnly))
            return QString::fromLatin1(f.readAll()).trimmed().toLower();
        dir = QFileInfo(dir).path();
    }
    return {};
}

int MaxFps(const GstStructure* s)
{
    const GValue* v = gst_structure_get_value(s, "framerate");
    if (!v)
        return 0;
    auto fps = [](const GValue* f) {
        const int d = gst_value_get_fraction_denominator(f);
        return d > 0 ? gst_value_get_fraction_numerator(f) / d : 0;
    };
    if (GST_VALUE_HOLDS_FRACTION(v))
        return fps(v);
    if (GST_VALUE_HOLDS_LIST(v)) {
        int best = 0;
        for (guint i = 0; i < gst_value_list_get_size(v); ++i) {
            const GValue* f = gst_value_list_get_value(v, i);
            if (GST_VALUE_HOLDS_FRACTION(f))
                best = std::max(best, fps(f));
        }
        return best;
    }
    if (GST_VALUE_HOLDS_FRACTION_RANGE(v))
        return fps(gst_value_get_fraction_range_max(v));
    return 0;
}

std::vector<CaptureFormat> FormatsOf(GstCaps* caps)
{
    std::vector<CaptureFormat> out;
    if (!caps)
        return out;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure* s = gst_caps_get_structure(caps, i);
        CaptureFormat f;
        if (!gst_structure_get_int(s, "width", &f.width) || !gst_structure_get_int(s, "height", &f.height))
            continue;   // ranges: not a capability of its own
        const QString media = QString::fromUtf8(gst_structure_get_name(s));
        const QString fmt = QString::fromUtf8(gst_structure_get_string(s, "format"));
        f.subtype = fmt.isEmpty() ? media : media + ":" + fmt;
        if (media == "image/jpeg")
            f.name = "MJPG";
        else if (media == "video/x-raw" && fmt == "YUY2")
            f.name = "YUY2";
        else if (media == "video/x-raw" && (fmt == "RGB" || fmt == "BGR"))
            f.name = "RGB24";
        f.maxFps = MaxFps(s);
        out.push_back(f);
    }
    return out;
}

// The V4L2 node a device stands for: its own "device.path", or, for a
// desktop media server's node of that camera (which carries no USB ids),
// "api.v4l2.path" or an "object.path" of "v4l2:/dev/videoN". own says the
// device is the node itself.
QString NodePath(const GstStructure* props, bool* own)
{
    *own = true;
    QString path = PropString(props, "device.path");
    if (!path.isEmpty())
        return path;
    *own = false;
    path = PropString(props, "api.v4l2.path");
    if (path.isEmpty()) {
        const QString object = PropString(props, "object.path");
        if (object.startsWith(QLatin1String("v4l2:")))
            path = object.mid(5);
    }
    return path.startsWith(QLatin1String("/dev/")) ? path : QString();
}

// The display name of a device: "usb#vid_VVVV&pid_PPPP#/dev/videoN". Empty
// for sources that are not V4L2 nodes.
CameraEntry EntryOf(GstDevice* device, bool* ownNode = nullptr)
{
    CameraEntry e;
    GstStructure* props = gst_device_get_properties(device);
    bool own = false;
    const QString path = NodePath(props, &own);
    if (ownNode)
        *ownNode = own;
    if (!path.isEmpty()) {
        QString vid = PropString(props, "device.vendor.id").toLower();
        QString pid = PropString(props, "device.product.id").toLower();
        if (vid.isEmpty())
            vid = SysfsId(path, "idVendor");
        if (pid.isEmpty())
            pid = SysfsId(path, "idProduct");
        e.displayName = QStringLiteral("usb#vid_%1&pid_%2#%3").arg(vid, pid, path);
        gchar* name = gst_device_get_display_name(device);
        e.friendlyName = QString::fromUtf8(name);
        g_free(name);
    }
    if (props)
        gst_structure_free(props);
    return e;
}

struct GstObjectUnref {
    void operator()(gpointer object) const { gst_object_unref(object); }
};

struct Source {
    std::unique_ptr<GstDevice, GstObjectUnref> device;
    CameraEntry entry;
    QString node;   // its /dev/videoN
    bool ownNode = false;
};

// The monitor's video sources, one per V4L2 node in listing order: where a
// media server lists a node the V4L2 provider lists too, the V4L2 device
// stays (its element opens the node itself).
std::vector<Source> ListSources(GstDeviceMonitor* monitor)
{
    std::vector<Source> out;
    GList* devices = gst_device_monitor_get_devices(monitor);
    for (GList* l = devices; l; l = l->next) {
        Source s;
        s.entry = EntryOf(GST_DEVICE(l->data), &s.ownNode);
        if (s.entry.displayName.isEmpty())
            continue;
        s.node = s.entry.displayName.section('#', -1);
        s.device.reset(GST_DEVICE(gst_object_ref(l->data)));
        auto twin = std::find_if(out.begin(), out.end(), [&](const Source& o) { return o.node == s.node; });
        if (twin == out.end())
            out.push_back(std::move(s));
        else if (s.ownNode && !twin->ownNode)
            *twin = std::move(s);
    }
    g_list_free_full(devices, gst_object_unref);
    return out;
}

void LogOnce(std::atomic<bool>& flag, const QString& text)
{
    if (!flag.exchange(true))
        qCInfo(lcCamera).noquote() << text;
}

} // namespace

// ---------------------------------------------------------------------------
// The one device monitor of the process (class Video/Source). Started on
// first use and kept started, so listing the cameras never probes the
// hardware anew; its DEVICE_ADDED / DEVICE_REMOVED messages reach the host
// of StartDeviceWatch.

namespace {
struct CameraMonitor {
    std::mutex mutex;                      // guards every member
    GstDeviceMonitor* monitor = nullptr;   // started while set
    CaptureHost* host = nullptr;           // the watch's host, or null
    QPointer<QObject> context;             // UI-thread receiver of its queued calls
    // The thread inside gst_device_monitor_start: the devices present at
    // start come as DEVICE_ADDED there; they are the first scan's, not events.
    std::thread::id starting;
    // The V4L2 nodes listed as devices of their own: a media server's node of
    // one of them says nothing new.
    QSet<QString> nodes;
};
CameraMonitor g_monitor;

GstBusSyncReply OnDeviceMessage(GstBus*, GstMessage* msg, gpointer)
{
    const bool added = GST_MESSAGE_TYPE(msg) == GST_MESSAGE_DEVICE_ADDED;
    const bool removed = GST_MESSAGE_TYPE(msg) == GST_MESSAGE_DEVICE_REMOVED;
    if (added || removed) {
        GstDevice* device = nullptr;
        if (added)
            gst_message_parse_device_added(msg, &device);
        else
            gst_message_parse_device_removed(msg, &device);
        CameraEntry e;
        bool own = true;
        if (device) {
            e = EntryOf(device, &own);
            gst_object_unref(device);
        }
        const QString node = e.displayName.section('#', -1);
        std::lock_guard<std::mutex> lock(g_monitor.mutex);
        bool twin = false;
        if (own && added)
            g_monitor.nodes.insert(node);
        else if (own)
            g_monitor.nodes.remove(node);
        else
            twin = g_monitor.nodes.contains(node);
        if (!twin && g_monitor.context && g_monitor.host && g_monitor.starting != std::this_thread::get_id()) {
            CaptureHost* host = g_monitor.host;
            QMetaObject::invokeMethod(g_monitor.context.data(), [host, added, e] {
                host->OnCameraDeviceChange(added, e);
            }, Qt::QueuedConnection);
        }
    }
    gst_message_unref(msg);
    return GST_BUS_DROP;
}

// The started monitor (a new reference), or null when no provider starts.
GstDeviceMonitor* SharedMonitor()
{
    EnsureGst();
    {
        std::lock_guard<std::mutex> lock(g_monitor.mutex);
        if (g_monitor.monitor)
            return GST_DEVICE_MONITOR(gst_object_ref(g_monitor.monitor));
    }
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    // A desktop's media server hides the V4L2 provider by default; its own
    // nodes carry no USB ids, so the V4L2 devices are the ones wanted.
    gst_device_monitor_set_show_all_devices(monitor, TRUE);
    GstBus* bus = gst_device_monitor_get_bus(monitor);
    gst_bus_set_sync_handler(bus, OnDeviceMessage, nullptr, nullptr);
    gst_object_unref(bus);
    {
        std::lock_guard<std::mutex> lock(g_monitor.mutex);
        g_monitor.starting = std::this_thread::get_id();
    }
    const bool started = gst_device_monitor_start(monitor);
    std::lock_guard<std::mutex> lock(g_monitor.mutex);
    g_monitor.starting = {};
    if (!started) {
        static std::atomic<bool> logged{false};
        LogOnce(logged, "no device monitor; cameras plugged in later are not seen");
        gst_object_unref(monitor);
        return nullptr;
    }
    g_monitor.monitor = monitor;
    return GST_DEVICE_MONITOR(gst_object_ref(monitor));
}

// The listed device whose display name is displayName (a new reference).
GstDevice* FindDevice(const QString& displayName)
{
    GstDeviceMonitor* monitor = SharedMonitor();
    if (!monitor)
        return nullptr;
    GstDevice* found = nullptr;
    for (Source& s : ListSources(monitor))
        if (!found && s.entry.displayName == displayName)
            found = s.device.release();
    gst_object_unref(monitor);
    return found;
}
} // namespace

std::vector<CameraEntry> EnumerateCameras()
{
    std::vector<CameraEntry> list;
    const UsbDeviceConfig cfg = ReadUsbConfig();
    if (GstDeviceMonitor* monitor = SharedMonitor()) {
        for (const Source& s : ListSources(monitor))
            if (IsAcceptedCamera(s.entry.displayName, cfg.productIds))
                list.push_back(s.entry);
        gst_object_unref(monitor);
    }
    if (cfg.simulated)
        list.push_back({SimCamera::DisplayName(), SimCamera::FriendlyName()});
    return list;
}

bool IsAcceptedCamera(const QString& displayName, const QStringList& acceptedIds)
{
    const int p = displayName.indexOf("pid");
    const QString id = displayName.mid(p + 4).left(4);
    if (id.size() != 4)
        return false;
    for (int i = 0; i < acceptedIds.size() && i < kMaxProductIds; ++i)
        if (!acceptedIds[i].isEmpty() && id.compare(acceptedIds[i], Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool IsAcceptedCamera(const QString& displayName)
{
    return IsAcceptedCamera(displayName, ReadUsbConfig().productIds);
}

namespace {
// The last line of a pipeline's debug text ("streaming stopped, reason
// not-negotiated (-4)") says more than its file positions.
QString ErrorText(GstMessage* msg)
{
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(msg, &error, &debug);
    QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("stream error");
    const QString more = QString::fromUtf8(debug).trimmed().section('\n', -1).trimmed();
    if (!more.isEmpty())
        text += " (" + more + ")";
    if (error)
        g_error_free(error);
    g_free(debug);
    return text;
}

// The node is held by another program: V4L2 says "busy" (setting the
// format, or EBUSY when opening).
bool IsBusyError(GstMessage* msg)
{
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(msg, &error, &debug);
    bool busy = error && error->domain == GST_RESOURCE_ERROR && error->code == GST_RESOURCE_ERROR_BUSY;
    busy = busy || (debug && strstr(debug, strerror(EBUSY)));
    if (error)
        g_error_free(error);
    g_free(debug);
    return busy;
}
} // namespace

struct CUsbCamera::Gst {
    GstDevice* device = nullptr;      // the listed device (null: simulated head)
    GstElement* pipeline = nullptr;
    GstElement* filter = nullptr;
    GstElement* sink = nullptr;
    // the snapshot button
    std::thread buttonThread;
    std::atomic<bool> buttonStop{false};
};

CUsbCamera* CreateCamera(CaptureHost* notify, FramePane* preview, const CameraEntry& entry,
                         unsigned notifyMsg, const CaptureSize* size)
{
    const QString name = entry.displayName;
    QString path;
    GstDevice* device = nullptr;
    if (!SimCamera::IsSimDisplayName(name)) {
        path = name.mid(name.lastIndexOf('#') + 1);
        static const QRegularExpression node("^/dev/video[0-9]+$");
        if (name.lastIndexOf('#') < 0 || !node.match(path).hasMatch())
            return nullptr;
        // Real and test cameras alike: the element comes from the device
        // the monitor lists under that name; one gone meanwhile binds nothing.
        device = FindDevice(name);
        if (!device)
            return nullptr;
    }
    EnsureGst();
    auto* cam = new CUsbCamera;
    cam->m_strDisplayName = name;
    cam->m_strDevice = path;
    cam->m_pHost = notify;
    cam->m_pPreview = preview;
    cam->m_uNotifyMsg = notifyMsg;
    if (size)
        cam->m_sizeRequest = *size;
    const CaptureSize want = size ? *size : CaptureSize{};
    cam->m_nWidth = want.width;
    cam->m_nHeight = want.height;
    cam->m_callback.m_pOwner = cam;
    if (device) {
        cam->m_gst->device = device;
        GstCaps* caps = gst_device_get_caps(device);
        cam->m_formats = FormatsOf(caps);
        if (caps)
            gst_caps_unref(caps);
    } else {
        cam->m_formats = SimCamera::Formats();
        int fps = 30;
        for (const CaptureFormat& f : cam->m_formats)
            if (f.name == "MJPG" && f.width == want.width && f.height == want.height)
                fps = f.maxFps;
        cam->m_pSim = std::make_unique<SimCamera>(want.width, want.height, fps);
        cam->m_nWidth = cam->m_pSim->Width();
        cam->m_nHeight = cam->m_pSim->Height();
        cam->m_pSim->SetShutterCallback([cam] { cam->m_callback.SampleCB(0, nullptr); });
    }
    // Queued calls to the UI thread die with this object.
    if (QCoreApplication::instance()) {
        cam->m_pContext = new QObject;
        cam->m_pContext->moveToThread(QCoreApplication::instance()->thread());
    }
    return cam;
}

// ---------------------------------------------------------------------------

CUsbCamera::CUsbCamera() : m_gst(std::make_unique<Gst>()) {}

CUsbCamera::~CUsbCamera()
{
    Stop();
    ReleaseGraph();
    StopButtonReader();
    m_alive->store(false);
    if (m_gst->device)
        gst_object_unref(m_gst->device);
    m_gst->device = nullptr;
    if (m_pContext) {
        if (QThread::currentThread() == m_pContext->thread())
            delete m_pContext;
        else
            m_pContext->deleteLater();
        m_pContext = nullptr;
    }
}

int CUsbCamera::StartCamera()
{
    m_bRunning = 0;
    if (m_bBuilt)
        TearDown();
    ReleaseGraph();
    if (int hr = CreateGraph())
        return hr;
    if (int hr = BuildGraph())
        return hr;
    if (!Run())
        return kFail;
    // The size was fixed in the caps before the start; no waiting for the
    // first sample. What fails later (a camera that cannot deliver MJPEG at
    // that size, a busy or vanished device) comes through OnCaptureError.
    return 0;
}

int CUsbCamera::CreateGraph()
{
    if (m_gst->pipeline)
        return 0;
    GstElement* source = nullptr;
    if (m_pSim) {
        GError* error = nullptr;
        const QByteArray desc = m_pSim->PipelineSource().toUtf8();
        source = gst_parse_bin_from_description(desc.constData(), TRUE, &error);
        if (error) {
            qCWarning(lcCamera).noquote() << "simulated source:" << error->message;
            g_error_free(error);
            if (source)
                gst_object_unref(source);
            return kFail;
        }
    } else if (m_gst->device) {
        source = gst_device_create_element(m_gst->device, "source");
    }
    if (!source)
        return kFail;
    GstElement* pipeline = gst_pipeline_new("usbcamera");
    GstElement* filter = gst_element_factory_make("capsfilter", "filter");
    GstElement* sink = gst_element_factory_make("appsink", "sink");
    if (!filter || !sink) {
        for (GstElement* e : {source, filter, sink})
            if (e)
                gst_object_unref(e);
        gst_object_unref(pipeline);
        return kFail;
    }
    gst_bin_add_many(GST_BIN(pipeline), source, filter, sink, nullptr);
    // Linked before the caps are set: what the camera cannot deliver shows
    // when it starts, as a real camera's refusal does.
    if (!gst_element_link_many(source, filter, sink, nullptr)) {
        gst_object_unref(pipeline);
        return kFail;
    }
    m_gst->pipeline = pipeline;
    m_gst->filter = GST_ELEMENT(gst_object_ref(filter));
    m_gst->sink = GST_ELEMENT(gst_object_ref(sink));
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, [](GstBus*, GstMessage* msg, gpointer self) -> GstBusSyncReply {
        if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR)
            static_cast<CUsbCamera*>(self)->OnPipelineError(msg);
        gst_message_unref(msg);
        return GST_BUS_DROP;
    }, this, nullptr);
    gst_object_unref(bus);
    return 0;
}

int CUsbCamera::BuildGraph()
{
    if (m_bBuilt)
        return 0;
    if (m_bRunning)
        return kFail;
    if (!m_gst->pipeline || !m_gst->sink)
        return kInvalidArg;
    // MJPEG at the requested size, at the highest rate offered for it; a
    // size the camera does not offer gives its first MJPEG size, as a camera
    // that refuses a format keeps its own.
    const CaptureSize want = m_sizeRequest.value_or(CaptureSize{});
    int width = 0, height = 0, fps = -1;
    for (const CaptureFormat& f : m_formats)
        if (f.name == "MJPG" && f.width == want.width && f.height == want.height && f.maxFps > fps) {
            width = f.width;
            height = f.height;
            fps = f.maxFps;
        }
    for (const CaptureFormat& f : m_formats)
        if (fps < 0 && f.name == "MJPG") {
            width = f.width;
            height = f.height;
            fps = f.maxFps;
        }
    GstCaps* caps = gst_caps_new_empty_simple("image/jpeg");   // no MJPEG at all: the start says so
    if (fps >= 0) {
        gst_caps_set_simple(caps, "width", G_TYPE_INT, width, "height", G_TYPE_INT, height, nullptr);
        if (fps > 0)
            gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, fps, 1, nullptr);
        m_nWidth = width;
        m_nHeight = height;
    }
    g_object_set(m_gst->filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    g_object_set(m_gst->sink, "sync", FALSE, "max-buffers", 2u, "drop", TRUE, "emit-signals", FALSE, nullptr);
    GstAppSinkCallbacks cb{};
    cb.new_sample = [](GstAppSink* sink, gpointer self) -> GstFlowReturn {
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (sample) {
            static_cast<CUsbCamera*>(self)->OnSample(sample);
            gst_sample_unref(sample);
        }
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(m_gst->sink), &cb, this, nullptr);
    m_bBuilt = 1;
    return 0;
}

bool CUsbCamera::Run()
{
    if (m_bRunning)
        return true;
    if (!m_bBuilt)
        return false;
    if (gst_element_set_state(m_gst->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // A camera that will not stream is a failed start, not a black
        // picture; the caller reports it, so its bus error is not reported.
        m_bStartFailed = true;
        gst_element_set_state(m_gst->pipeline, GST_STATE_NULL);
        return false;
    }
    if (m_pSim)
        m_pSim->Start(m_gst->pipeline);
    if (!m_pSim)
        StartButtonReader();
    m_bRunning = 1;
    return true;
}

void CUsbCamera::Stop()
{
    if (m_pSim)
        m_pSim->Stop();
    // NULL joins the streaming thread: no callback runs after this.
    if (m_gst->pipeline)
        gst_element_set_state(m_gst->pipeline, GST_STATE_NULL);
    StopButtonReader();
    if (m_bBuilt)
        TearDown();
    m_bRunning = 0;
}

void CUsbCamera::TearDown()
{
    if (m_gst->sink) {
        GstAppSinkCallbacks none{};
        gst_app_sink_set_callbacks(GST_APP_SINK(m_gst->sink), &none, nullptr, nullptr);
    }
    m_bBuilt = 0;
}

void CUsbCamera::ReleaseGraph()
{
    if (m_gst->pipeline) {
        gst_element_set_state(m_gst->pipeline, GST_STATE_NULL);
        GstBus* bus = gst_element_get_bus(m_gst->pipeline);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
    }
    if (m_gst->sink)
        gst_object_unref(m_gst->sink);
    if (m_gst->filter)
        gst_object_unref(m_gst->filter);
    if (m_gst->pipeline)
        gst_object_unref(m_gst->pipeline);
    m_gst->sink = m_gst->filter = m_gst->pipeline = nullptr;
}

void CUsbCamera::DestroyCamera()
{
    // Stopping joins the streaming thread, so no sample is under way after
    // it, acknowledged pause or not.
    m_bRunning = 0;
    Stop();
    TearDown();
    ReleaseGraph();
    delete this;
}

bool CUsbCamera::AttachPreview(FramePane* owner)
{
    // Waits for a post to the old pane in progress, so it may go right after.
    std::lock_guard<std::mutex> lock(m_previewMutex);
    m_pPreview = owner;
    m_bPreviewVisible = true;
    ++m_nPreviewGen;
    return true;
}

int CUsbCamera::ShowPreview(bool visible)
{
    std::lock_guard<std::mutex> lock(m_previewMutex);
    m_bPreviewVisible = visible;
    ++m_nPreviewGen;
    return 0;
}

quint64 CUsbCamera::PreviewGeneration()
{
    std::lock_guard<std::mutex> lock(m_previewMutex);
    return m_nPreviewGen;
}

void CUsbCamera::HidePreviewUnlessChangedSince(quint64 generation)
{
    std::lock_guard<std::mutex> lock(m_previewMutex);
    if (m_nPreviewGen == generation) {
        m_bPreviewVisible = false;
        ++m_nPreviewGen;
    }
}

bool CUsbCamera::GetFrameSize(int& width, int& height)
{
    width = m_nWidth.load();
    height = m_nHeight.load();
    return true;
}

int CUsbCamera::GetFormats(CaptureFormat table[], int& count)
{
    count = 0;
    for (const CaptureFormat& f : m_formats) {
        if (count >= kMaxCaptureFormats)
            break;
        table[count++] = f;
    }
    return 0;
}

void CUsbCamera::OnPipelineError(GstMessage* msg)
{
    // Any thread: the streaming thread, or the UI thread inside a state change.
    if (m_bErrorSeen.exchange(true))
        return;   // the first error says what happened; the rest follow from it
    if (m_nSamples.load() == 0 && IsBusyError(msg))
        m_bBusy = true;
    const int kind = m_nSamples.load() == 0 ? CaptureHost::kCaptureOpenFailed : CaptureHost::kCaptureLost;
    const QString detail = ErrorText(msg);
    qCWarning(lcCamera).noquote() << (kind == CaptureHost::kCaptureLost ? "stream failed:" : "cannot be opened:")
                                  << m_strDisplayName << detail;
    if (!m_pContext)
        return;
    std::shared_ptr<std::atomic<bool>> alive = m_alive;
    QMetaObject::invokeMethod(m_pContext, [this, alive, kind, detail] {
        // A failed start was reported by its caller already.
        if (alive->load() && !m_bStartFailed && m_pHost)
            m_pHost->OnCaptureError(kind, detail);
    }, Qt::QueuedConnection);
}

void CUsbCamera::OnSample(void* p)
{
    GstSample* sample = static_cast<GstSample*>(p);
    if (GstCaps* caps = gst_sample_get_caps(sample)) {
        const GstStructure* s = gst_caps_get_structure(caps, 0);
        int w = 0, h = 0;
        if (gst_structure_get_int(s, "width", &w) && gst_structure_get_int(s, "height", &h) && w > 0 && h > 0) {
            m_nWidth = w;
            m_nHeight = h;
        }
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ))
        return;
    const double t = GST_BUFFER_PTS_IS_VALID(buffer) ? double(GST_BUFFER_PTS(buffer)) / GST_SECOND : 0.0;
    m_nSamples.fetch_add(1);
    FramePane::MarkArrival(FramePane::Now());   // carried to the pane the sample is shown in
    m_callback.BufferCB(t, map.data, (long)map.size);
    gst_buffer_unmap(buffer, &map);
}

// ---------------------------------------------------------------------------
// The snapshot button of UVC cameras is an input device below the video node.

void CUsbCamera::StartButtonReader()
{
    static std::atomic<bool> logged{false};
    if (m_gst->buttonThread.joinable() || m_strDevice.isEmpty())
        return;
    const QString node = QFileInfo(m_strDevice).fileName();
    QString event;
    QDir inputs("/sys/class/video4linux/" + node + "/device/input");
    for (const QString& in : inputs.entryList({"input*"}, QDir::Dirs)) {
        const QStringList ev = QDir(inputs.filePath(in)).entryList({"event*"}, QDir::Dirs);
        if (!ev.isEmpty()) {
            event = "/dev/input/" + ev.first();
            break;
        }
    }
    if (event.isEmpty()) {
        LogOnce(logged, "no snapshot-button node for " + m_strDevice + "; working without the button");
        return;
    }
    const int fd = ::open(QFile::encodeName(event).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        LogOnce(logged, "cannot read " + event + " (" + QString::fromLocal8Bit(strerror(errno))
                            + "); working without the snapshot button");
        return;
    }
    m_gst->buttonStop = false;
    m_gst->buttonThread = std::thread([this, fd] {
        while (!m_gst->buttonStop.load()) {
            pollfd pfd{fd, POLLIN, 0};
            const int r = ::poll(&pfd, 1, 200);   // bounded, so Stop is prompt
            if (r < 0 && errno != EINTR)
                break;
            if (r <= 0)
                continue;
            if (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))
                break;   // unplugged
            input_event ev[16];
            const ssize_t n = ::read(fd, ev, sizeof ev);
            for (ssize_t i = 0; n > 0 && i < n / (ssize_t)sizeof(input_event); ++i)
                if (ev[i].type == EV_KEY && ev[i].code == KEY_CAMERA && ev[i].value == 1)
                    m_callback.SampleCB(0, nullptr);
        }
        ::close(fd);
    });
}

void CUsbCamera::StopButtonReader()
{
    m_gst->buttonStop = true;
    if (m_gst->buttonThread.joinable())
        m_gst->buttonThread.join();
}

// ---------------------------------------------------------------------------

int SampleGrabberCBImpl::SampleCB(double, void*)
{
    CUsbCamera* cam = m_pOwner;
    if (!cam || !cam->m_pHost || !cam->m_pContext)
        return 0;
    CaptureHost* host = cam->m_pHost;
    QMetaObject::invokeMethod(cam->m_pContext, [host] { host->OnShutterButton(); }, Qt::QueuedConnection);
    return 0;
}

int SampleGrabberCBImpl::BufferCB(double, const unsigned char* buffer, long length)
{
    CUsbCamera* cam = m_pOwner;
    if (!cam)
        return 0;
    // Replacing the camera needs no handshake: DestroyCamera stops the
    // stream and waits for a running sample.
    int width = 0, height = 0;
    cam->GetFrameSize(width, height);

    // Only a JPEG of the negotiated size is decoded: a sample claiming
    // another (a broken or hostile header) allocates nothing.
    int jw = 0, jh = 0;
    const bool fits = length > 0 && JpegFrameSize(buffer, size_t(length), jw, jh) && jw == width && jh == height;
    cv::Mat full;
    bool decoded = !fits;
    if (!fits)
        cam->m_nSkipped.fetch_add(1);
    auto frame = [&]() -> cv::Mat* {
        if (!decoded) {
            decoded = true;
            full = DecodeSample(buffer, size_t(length));
            if (full.empty())
                cam->m_nSkipped.fetch_add(1);
        }
        return full.empty() ? nullptr : &full;
    };

    // Our own preview stands in for the renderer.
    if (fits)
        cam->DecodeForPreview(buffer, length, width, height, &full);
    if (!full.empty())
        decoded = true;

    CaptureHost* host = cam->m_pHost;
    if (!host)
        return 0;
    // 3. A pause was just asked for: keep this picture. The preview is
    // hidden only if the window did not show it again meanwhile (a Resume
    // while this sample was decoded), and the request is cleared last, so
    // whoever waits for it finds the picture stored and the preview settled.
    const quint64 previewGen = cam->PreviewGeneration();
    if (host->IsFreezeRequested()) {
        cv::Mat* f = frame();
        if (!f)
            return 0;   // undecodable: the next sample serves the request
        host->StoreFrozenFrame(*f);
        cam->HidePreviewUnlessChangedSince(previewGen);
        host->ClearFreezeRequest();
        return 0;
    }
    // The sharpest recent frame, clean, before a snapshot or a clip takes it.
    if (host->IsLive() && host->WantsFrame())
        if (cv::Mat* f = frame())
            host->OfferFrame(*f);
    // 4.
    if (host->IsRecording() || host->IsRulerShown()) {
        if (cv::Mat* f = frame())
            host->ProcessFrame(f);
        return 0;
    }
    // 5.
    if (host->IsSnapRequested()) {
        if (host->IsLive()) {
            cv::Mat* f = frame();
            if (!f)
                return 0;   // the request stays for the next sample
            host->TakeSnapshot(f, width, height);
        } else {
            host->TakeSnapshot(nullptr, width, height);
        }
        return 0;
    }
    // 6.
    if (host->IsComparePenActive()) {
        if (cv::Mat* f = frame())
            host->ProcessFrame(f);
        return 0;
    }
    // 7. Clock only.
    host->ProcessFrame(nullptr);
    return 0;
}

void CUsbCamera::DecodeForPreview(const unsigned char* data, long length, int width, int height, cv::Mat* full)
{
    if (length <= 0)
        return;
    QSize s;
    {
        std::lock_guard<std::mutex> lock(m_previewMutex);
        FramePane* pane = m_pPreview.load();
        if (!pane || !m_bPreviewVisible.load())
            return;
        s = pane->SafeSize();
    }
    // A pane of at most half the frame gets a picture decoded at half (or a
    // quarter, an eighth) the size: far cheaper than decoding and shrinking.
    int reduce = 1;
    while (reduce < 8 && s.width() > 0 && s.height() > 0 && s.width() * reduce * 2 <= width
           && s.height() * reduce * 2 <= height)
        reduce *= 2;
    cv::Mat img = DecodeSample(data, size_t(length), reduce);
    if (img.empty()) {
        m_nSkipped.fetch_add(1);
        return;
    }
    {
        // The pane attached now: the UI thread may have let the other one go.
        std::lock_guard<std::mutex> lock(m_previewMutex);
        FramePane* pane = m_pPreview.load();
        if (!pane || !m_bPreviewVisible.load())
            return;
        pane->Post(img);   // copies: the frame path may draw on img afterwards
    }
    if (reduce == 1)
        *full = img;
}

// ---------------------------------------------------------------------------

bool StartDeviceWatch(CaptureHost* host)
{
    GstDeviceMonitor* monitor = SharedMonitor();
    std::lock_guard<std::mutex> lock(g_monitor.mutex);
    delete g_monitor.context.data();
    g_monitor.host = host;
    g_monitor.context = new QObject;
    if (!monitor)
        return false;
    gst_object_unref(monitor);
    return true;
}

void StopDeviceWatch()
{
    GstDeviceMonitor* monitor = nullptr;
    QObject* context = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_monitor.mutex);
        monitor = g_monitor.monitor;
        context = g_monitor.context.data();
        g_monitor.monitor = nullptr;
        g_monitor.host = nullptr;
        g_monitor.context = nullptr;
    }
    // Calls already queued die with their receiver.
    delete context;
    if (monitor) {
        gst_device_monitor_stop(monitor);
        gst_object_unref(monitor);
    }
}
