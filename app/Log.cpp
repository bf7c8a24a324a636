#include "Log.h"
#include <QSet>
#include <mutex>

Q_LOGGING_CATEGORY(lcCamera, "quorvel.camera", QtInfoMsg)
Q_LOGGING_CATEGORY(lcWifi, "quorvel.wifi", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRecord, "quorvel.record", QtInfoMsg)
Q_LOGGING_CATEGORY(lcReport, "quorvel.report", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRegister, "quorvel.register", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDicom, "quorvel.dicom", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSettings, "quorvel.settings", QtInfoMsg)

namespace qlog {
namespace {
std::mutex g_mutex;
QSet<QString>& Said()   // guarded by g_mutex
{
    static QSet<QString> s;
    return s;
}
}

void WarnOnce(const QLoggingCategory& category, const QString& key, const QString& text)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (Said().contains(key))
            return;
        Said().insert(key);
    }
    qCWarning(category).noquote() << text;
}

void Clear(const QString& key)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Said().remove(key);
}
}
