#pragma once
// The one way tests wait: until a condition holds, within a bound. The
// calling thread's events run meanwhile (queued signals, timers, deferred
// deletes), so a condition that needs the event loop comes true, and one set
// by another thread is seen within a few milliseconds.
#include <QTest>

template <class Pred>
bool WaitFor(Pred done, int ms = 10000)
{
    return QTest::qWaitFor(done, ms);
}
