#pragma once
// The Wi-Fi camera's identification greeting, matched as it arrives.
#include <QString>
#include <QStringDecoder>
#include <cstddef>

// Matches a greeting against the identification prefix over the bytes
// received so far, piece by piece: Pending until enough characters came to
// decide. Text in the system's code page; a character split between two
// pieces is joined.
class GreetingMatcher {
public:
    enum class Result { Pending, Match, Mismatch };
    explicit GreetingMatcher(QString prefix);
    Result Feed(const char* data, size_t n);
    size_t Bytes() const { return m_bytes; }

private:
    QString m_prefix;
    QStringDecoder m_decoder;
    QString m_text;            // the first characters, at most a few past the prefix
    size_t m_bytes = 0;
    Result m_result = Result::Pending;
};
