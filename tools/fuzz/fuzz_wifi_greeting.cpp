// The Wi-Fi camera's greeting: the same verdict however the bytes are cut
// into pieces, and a match only for a greeting that starts with the prefix.
#include "capture/WifiGreeting.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t piece = 1 + data[0] % 7;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t n = size - 1;
    GreetingMatcher whole(QStringLiteral("QRV")), cut(QStringLiteral("QRV"));
    const GreetingMatcher::Result a = whole.Feed(text, n);
    GreetingMatcher::Result b = GreetingMatcher::Result::Pending;
    for (size_t at = 0; at < n; at += piece)
        b = cut.Feed(text + at, std::min(piece, n - at));
    if (n > 0 && a != b)
        std::abort();
    if (a == GreetingMatcher::Result::Match && !(n >= 3 && text[0] == 'Q' && text[1] == 'R' && text[2] == 'V'))
        std::abort();
    return 0;
}
