#pragma once
// The program's log, by subject. Each is enabled as Qt's rules say
// (QT_LOGGING_RULES="quorvel.camera.debug=true", say); warnings show by default.
#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcCamera)    // quorvel.camera: USB cameras, found, lost, back
Q_DECLARE_LOGGING_CATEGORY(lcWifi)      // quorvel.wifi: the Wi-Fi camera's link and stream
Q_DECLARE_LOGGING_CATEGORY(lcRecord)    // quorvel.record: snapshots and clips written
Q_DECLARE_LOGGING_CATEGORY(lcReport)    // quorvel.report: report documents and printing
Q_DECLARE_LOGGING_CATEGORY(lcRegister)  // quorvel.register: the customer register
Q_DECLARE_LOGGING_CATEGORY(lcDicom)     // quorvel.dicom: DICOM objects and transfers
Q_DECLARE_LOGGING_CATEGORY(lcSettings)  // quorvel.settings: Setup.ini and the like

namespace qlog {
// A warning said once per key until Clear(key): a failure that repeats with
// every picture is one line, not thousands. Any thread.
void WarnOnce(const QLoggingCategory& category, const QString& key, const QString& text);
// The condition of key is over (the write works again, say): the next
// failure under key is said again.
void Clear(const QString& key);
}
