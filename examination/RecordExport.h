#pragma once
// The customer's record as one JSON object, for other software and checks:
// the customer's texts, then each examination with its preparation and, per
// finger, the pictures and clips (paths relative to the program folder, the
// register's folder) and the findings.
#include <QByteArray>
#include <QString>

namespace exam {

enum class ExportResult { Written, NotARegister, UnknownCustomer };

// Reads the register without writing to it (an old one reads as one without
// examinations). `error` is one line when the result is not Written.
ExportResult ExportRecord(const QString& registerPath, const QString& customerNumber, QByteArray* json,
                          QString* error);

}  // namespace exam
