#pragma once
// The customer record handed from the customer window to the start page, the
// main window and the report: ten fixed-width UTF-16 fields, each zero
// terminated within its width, copied by value as a whole.
#include <QString>
#include <QStringView>
#include <algorithm>
#include <cstring>

struct MemberInfo {
    char16_t Number[8] = {};
    char16_t Name[20] = {};
    char16_t Sex[4] = {};
    char16_t Age[4] = {};
    char16_t Birthday[20] = {};
    char16_t Phone[20] = {};
    char16_t Email[20] = {};
    char16_t Address[64] = {};
    char16_t Operator[20] = {};
    char16_t Remark[130] = {};

    // Copies what fits (never past the field, never half a surrogate pair).
    template <size_t N>
    static void SetField(char16_t (&field)[N], QStringView text)
    {
        size_t n = std::min<size_t>(size_t(text.size()), N - 1);
        if (n > 0 && n < size_t(text.size()) && text.at(int(n) - 1).isHighSurrogate())
            --n;
        std::memset(field, 0, sizeof(field));
        if (n > 0)   // a null text has no buffer to copy from
            std::memcpy(field, text.utf16(), n * sizeof(char16_t));
    }
    template <size_t N>
    static void SetField(char16_t (&field)[N], const QString& text) { SetField(field, QStringView(text)); }
    template <size_t N>
    static QString Field(const char16_t (&field)[N])
    {
        size_t n = 0;
        while (n < N && field[n])
            ++n;
        return QString::fromUtf16(field, qsizetype(n));
    }
};
static_assert(sizeof(MemberInfo) == 310 * sizeof(char16_t));
