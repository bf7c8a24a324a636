#pragma once
// Registers for the record's tests: one made the way earlier versions made
// it (table `info` only, user_version 0), filled with a few customers.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <sqlite3.h>

namespace regfix {

// The register's template before the examination record existed.
inline const char* OldTemplate()
{
    return "CREATE TABLE info ("
           " \"Number\" TEXT CHECK (length(\"Number\") <= 255),"
           " \"Name\" TEXT CHECK (length(\"Name\") <= 50),"
           " \"Sex\" TEXT CHECK (length(\"Sex\") <= 50),"
           " \"Age\" TEXT CHECK (length(\"Age\") <= 50),"
           " \"Birthday\" TEXT CHECK (length(\"Birthday\") <= 50),"
           " \"Phone\" TEXT CHECK (length(\"Phone\") <= 50),"
           " \"Email\" TEXT CHECK (length(\"Email\") <= 50),"
           " \"Address\" TEXT CHECK (length(\"Address\") <= 50),"
           " \"Operator\" TEXT CHECK (length(\"Operator\") <= 50),"
           " \"Remark\" TEXT CHECK (length(\"Remark\") <= 255),"
           " \"Photo\" BLOB);"
           "CREATE INDEX \"序号\" ON info (\"Number\" ASC);";
}

inline bool Exec(const QString& path, const QString& sql)
{
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
    ok = ok && sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// One text result of a query ("" for none, "ERR" when it fails).
inline QString Query(const QString& path, const QString& sql)
{
    sqlite3* db = nullptr;
    QString out = QStringLiteral("ERR");
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK) {
            const int rc = sqlite3_step(st);
            if (rc == SQLITE_ROW)
                out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            else if (rc == SQLITE_DONE)
                out = QString();
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// An old register with customers (number, name) and a photo on the first.
inline bool MakeOldRegister(const QString& path, const QList<QPair<QString, QString>>& customers)
{
    QFile::remove(path);
    QString sql = QString::fromUtf8(OldTemplate());
    for (const auto& c : customers)
        sql += QStringLiteral("INSERT INTO info (Number, Name, Sex, Age, Birthday, Phone, Email, Address, Operator,"
                              " Remark) VALUES ('%1', '%2', '1', '40', '1986/04/02', '555', 'a@b.c', 'Dock 4',"
                              " 'Op', 'r');")
                   .arg(c.first, QString(c.second).replace(u'\'', QStringLiteral("''")));
    sql += QStringLiteral("UPDATE info SET Photo = x'424d0102030405' WHERE rowid = 1;");
    return Exec(path, sql);
}

}  // namespace regfix
