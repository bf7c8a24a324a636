#pragma once
// The customer record handed from the customer window to the start page, the
// main window and the report: the ten texts of the register's row, whole, so
// that nothing downstream (folders, title band, report) ever works with a
// name cut short, and two customers whose names begin alike stay apart.
#include <QString>
#include <QStringView>

struct MemberInfo {
    QString Number;
    QString Name;
    QString Sex;       // the language text of male or female
    QString Age;
    QString Birthday;
    QString Phone;
    QString Email;
    QString Address;
    QString Operator;
    QString Remark;

    static void SetField(QString& field, QStringView text) { field = text.toString(); }
    static void SetField(QString& field, const QString& text) { field = text; }
    static const QString& Field(const QString& field) { return field; }
};

// Who is examined: the customer chosen in the customer window, or the guest.
// The start page holds it and hands a copy to the windows that need it.
struct CurrentCustomer {
    bool selected = false;
    MemberInfo member;
};
