/*
 * Overlays the built-in camera endpoint with values from an ini file and joins host, port and path
 * into the stream URL. Each key is checked on its own, so a rejected value keeps its default
 * without affecting the others.
 */
#include "capture/WifiConfig.h"

#include "app/Ini.h"
#include "app/QuorvelApp.h"

#include <QRegularExpression>
#include <arpa/inet.h>

namespace {
const QString kSection = QStringLiteral("wifi");

// The whole text must be a decimal number from 1 to 65535: "8080" is taken, while "0", "70000" and
// "80x" give def.
int Port(const QString& file, const char* key, int def)
{
    QString v = ini::GetPrivateProfileString(kSection, key, QString(), file).trimmed();
    if (v.isEmpty()) return def;
    bool ok = false;
    int n = v.toInt(&ok);
    return ok && n > 0 && n <= 65535 ? n : def;
}
}  // namespace

WifiConfig WifiConfig::Load()
{
    return Load(CQuorvelApp::ProgramFolder() + "Device.ini");
}

WifiConfig WifiConfig::Load(const QString& file)
{
    WifiConfig c;
    QString host = ini::GetPrivateProfileString(kSection, "Host", QString(), file).trimmed();
    in_addr a{};
    // Host names are not resolved: inet_pton takes only a dotted IPv4 address, the same form
    // WifiConnect needs later.
    if (!host.isEmpty() && inet_pton(AF_INET, host.toLatin1().constData(), &a) == 1)
        c.host = host.toStdString();
    c.probePort = Port(file, "ProbePort", c.probePort);
    c.buttonPort = Port(file, "ButtonPort", c.buttonPort);
    c.streamPort = Port(file, "StreamPort", c.streamPort);
    QString path = ini::GetPrivateProfileString(kSection, "StreamPath", QString(), file).trimmed();
    // Only a plain absolute path: no scheme, host or whitespace can slip into the URL.
    if (path.startsWith('/') && !path.contains(QRegularExpression("[\\s\\x00-\\x1f\\x7f]")))
        c.streamPath = path.toStdString();
    // Not trimmed, unlike the other keys, so any spaces returned here count towards the three
    // characters.
    QString prefix = ini::GetPrivateProfileString(kSection, "Prefix", QString(), file);
    if (prefix.size() == 3) c.prefix = prefix;
    return c;
}

std::string WifiConfig::StreamUrl() const
{
    return "http://" + host + ":" + std::to_string(streamPort) + streamPath;
}
