#include "capture/DeviceConfig.h"

#include "app/Ini.h"
#include "app/QuorvelApp.h"

QString DeviceIniPath()
{
    return CQuorvelApp::ProgramFolder() + "Device.ini";
}

QStringList ParseProductIds(const QString& value)
{
    QStringList ids;
    for (QString id : value.split(',', Qt::SkipEmptyParts)) {
        id = id.trimmed().toLower();
        bool hex = id.size() == 4;
        for (QChar c : id)
            hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        if (hex && !ids.contains(id))
            ids << id;
        if (ids.size() == kMaxProductIds)
            break;
    }
    return ids.isEmpty() ? kDefaultProductIds : ids;
}

UsbDeviceConfig ReadUsbConfig()
{
    IniFile ini;
    ini.Load(DeviceIniPath());
    UsbDeviceConfig cfg;
    bool found = false;
    const QString ids = ini.Value("usb", "ProductIds", QString(), &found);
    if (found)
        cfg.productIds = ParseProductIds(ids);
    cfg.simulated = ini.Value("usb", "Simulated", "0").trimmed().toInt() == 1;
    auto number = [&](const char* key, double def, double lo, double hi) {
        bool ok = false;
        const double v = ini.Value("usb", key, QString()).trimmed().toDouble(&ok);
        return ok && v >= lo && v <= hi ? v : def;
    };
    cfg.simDefocus = number("SimDefocus", 0, 0, 20);
    cfg.simExposure = number("SimExposure", 1, 0.05, 5);
    cfg.simShake = number("SimShake", 0, 0, 100);
    return cfg;
}
