#include "capture/WifiGreeting.h"

#include <algorithm>

GreetingMatcher::GreetingMatcher(QString prefix)
    : m_prefix(std::move(prefix)), m_decoder(QStringDecoder::System)
{
}

GreetingMatcher::Result GreetingMatcher::Feed(const char* data, size_t n)
{
    if (m_result != Result::Pending) return m_result;
    m_bytes += n;
    // The decoder keeps a character cut between two pieces for the next one.
    // Only the first characters matter, so at most a few are kept.
    while (n > 0 && m_text.size() < m_prefix.size()) {
        size_t take = std::min<size_t>(n, 64);
        m_text += m_decoder.decode(QByteArrayView(data, qsizetype(take)));
        data += take;
        n -= take;
    }
    qsizetype have = std::min(m_text.size(), m_prefix.size());
    if (QStringView(m_text).left(have) != QStringView(m_prefix).left(have))
        m_result = Result::Mismatch;
    else if (have == m_prefix.size())
        m_result = Result::Match;
    return m_result;
}
