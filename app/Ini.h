#pragma once
// Profile (ini) files with the semantics operators' old set-ups rely on:
// section and key names are case-insensitive, values are trimmed and lose
// one pair of surrounding quotes, the first section / key of a name wins.
// Files are UTF-8 (a BOM is skipped); bytes that are not UTF-8 read as
// U+FFFD, a NUL ends a value. Writes replace the file atomically.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

class IniFile {
public:
    // Reads a regular file of at most kMaxFileBytes; false (and empty) when
    // there is none, it is larger, or it cannot be read (never waits: a FIFO
    // in its place is refused).
    bool Load(const QString& path);
    // The same from bytes already read.
    void Parse(QByteArray data);
    // True when a section of that name exists.
    bool HasSection(const QString& section) const;
    // nullptr-free lookup: found tells whether the key exists.
    QString Value(const QString& section, const QString& key, const QString& def,
                  bool* found = nullptr) const;
    void SetValue(const QString& section, const QString& key, const QString& value);
    // Temp file in the same folder, then rename; false when it cannot be written.
    bool Save(const QString& path) const;
    QStringList Keys(const QString& section) const;

    static constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

private:
    int FindSection(const QString& section) const;   // line index of the header, -1
    int FindKey(int sectionLine, const QString& key) const;
    void SetLine(int at, const QString& line, bool insert);
    std::vector<QString> m_lines;
    std::vector<QByteArray> m_raw;   // the same lines as read or written
    bool m_bom = false;
};

namespace ini {
// At most maxChars characters (none dropped for a negative count), never
// half a surrogate pair.
QString ClipToChars(QString v, int maxChars);
// Like the Win32 call: at most maxChars characters of the value (the
// caller's buffer less its terminator).
QString GetPrivateProfileString(const QString& section, const QString& key,
                                const QString& def, const QString& file, int maxChars = 999);
// The leading decimal integer of the value; def when the key is missing,
// 0 when the value is not a number.
int GetPrivateProfileInt(const QString& section, const QString& key, int def, const QString& file);
bool WritePrivateProfileString(const QString& section, const QString& key,
                               const QString& value, const QString& file);
}
