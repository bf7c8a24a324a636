#pragma once
// The full-screen video area: the largest 16:9 box below a 40 px band at
// the top of the client area, centred.
#include <QRect>

QRect ComputeFullScreenVideo(const QRect& client);
