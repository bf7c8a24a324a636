// Profile files (language packs, Setup.ini, Device.ini): any bytes parse,
// and a value set afterwards reads back as set.
#include "app/Ini.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    IniFile f;
    f.Parse(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    for (const char* section : {"Setting", "setup", "usb", "wifi", "report"})
        for (const QString& key : f.Keys(QString::fromLatin1(section))) {
            bool found = false;
            f.Value(QString::fromLatin1(section), key, QString(), &found);
        }
    f.SetValue(QStringLiteral("wifi"), QStringLiteral("Host"), QStringLiteral("127.0.0.1"));
    bool found = false;
    if (f.Value(QStringLiteral("WIFI"), QStringLiteral("host"), QString(), &found) != QStringLiteral("127.0.0.1") || !found)
        std::abort();
    return 0;
}
