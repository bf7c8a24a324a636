#pragma once
// glibc gives each allocating thread an arena of its own, up to eight per
// core. The Wi-Fi camera's threads are made anew on every reconnect and
// take fresh arenas, where the picture buffers they left behind stay
// resident: a quarter more memory after ten reconnects, then level. Two
// arenas keep the capture threads off the UI thread's lock without that.
#include <cstdlib>
#include <malloc.h>

inline void LimitMallocArenas()
{
    if (!std::getenv("MALLOC_ARENA_MAX"))   // a setting of the operator's own wins
        mallopt(M_ARENA_MAX, 2);
}

// The allocator's free pages back to the system: a large freed block in the
// middle of the heap stays resident until then. For quiet moments after much
// was freed (a screen left, a window closed), never per picture: it walks
// every arena under its lock.
inline void GiveBackFreeMemory()
{
    malloc_trim(0);
}
