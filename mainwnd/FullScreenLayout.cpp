#include "mainwnd/FullScreenLayout.h"

QRect ComputeFullScreenVideo(const QRect& client)
{
    const int c = client.width();
    const int d = client.height();
    int l = d - 40;
    if (l < 0 || c <= 0)   // a window smaller than the band has no video area
        return QRect(client.left(), client.top() + 40, 0, 0);
    int m;
    if (double(l) / double(c) > 0.5625) {
        l = int(c * 0.5625);
        m = c;
    } else {
        m = int(l * 1.7777777777777777);
    }
    const int x = client.left() + (c - m) / 2;
    const int y = (d - l - 40) / 2 + client.top() + 40;
    return QRect(x, y, m, l);
}
