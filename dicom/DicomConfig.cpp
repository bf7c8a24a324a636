/*
 * Fills a DicomConfig from the [dicom] section, starting from the defaults, so a file that fails
 * to load leaves both peers off. Our own title is settled first, because each peer takes a copy of
 * it as its calling title. A peer whose port or title is refused has its host cleared, which turns
 * it off through IsSet.
 */
#include "dicom/DicomConfig.h"

#include "app/Ini.h"
#include "app/QuorvelApp.h"

#include <unistd.h>

bool IsValidAet(const QString& aet)
{
    if (aet.isEmpty() || aet.size() > 16 || aet.trimmed().isEmpty())
        return false;
    for (const QChar c : aet)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e || c == u'\\')
            return false;
    return true;
}

namespace {

void ReadPeer(const IniFile& ini, const QString& prefix, const QString& ownAet, DicomPeer& peer,
              QString& problem)
{
    peer.host = ini.Value("dicom", prefix + "Host", "").trimmed();
    peer.calledAet = ini.Value("dicom", prefix + "AET", "").trimmed();
    peer.callingAet = ownAet;
    const QString port = ini.Value("dicom", prefix + "Port", "104").trimmed();
    bool ok = false;
    const int p = port.toInt(&ok);
    // A peer without a host is simply not set up: leaving before the checks keeps a stray port or
    // title from raising a problem.
    if (peer.host.isEmpty())
        return;
    if (!ok || p < 1 || p > 65535) {
        problem = QString("%1Port=%2 is not a port").arg(prefix, port);
        peer.host.clear();
        return;
    }
    peer.port = p;
    if (!IsValidAet(peer.calledAet)) {
        problem = QString("%1AET=%2 is not an AE title").arg(prefix, peer.calledAet);
        peer.host.clear();
    }
    // Both peers share this value; text that is no number, or lies outside 1 to 600, keeps the
    // default.
    const int t = ini.Value("dicom", "Timeout", "10").toInt(&ok);
    if (ok && t >= 1 && t <= 600)
        peer.timeoutSec = t;
}

}

DicomConfig ReadDicomConfig(const QString& path)
{
    DicomConfig c;
    IniFile ini;
    if (!ini.Load(path))
        return c;
    const QString own = ini.Value("dicom", "OwnAET", c.ownAet).trimmed();
    if (!own.isEmpty()) {
        if (IsValidAet(own))
            c.ownAet = own;
        else
            c.problem = QString("OwnAET=%1 is not an AE title").arg(own);
    }
    ReadPeer(ini, "Store", c.ownAet, c.store, c.problem);
    ReadPeer(ini, "Worklist", c.ownAet, c.worklist, c.problem);
    c.institution = ini::ClipToChars(ini.Value("dicom", "Institution", "").trimmed(), 64);
    char host[256] = {};
    // The last byte stays zero, so a host name that fills the buffer still ends.
    gethostname(host, sizeof host - 1);
    c.station = ini::ClipToChars(ini.Value("dicom", "Station", QString::fromLocal8Bit(host)).trimmed(), 16);
    return c;
}

DicomConfig ReadDicomConfig()
{
    return ReadDicomConfig(CQuorvelApp::ProgramFolder() + "Device.ini");
}
