// Whether a stream's remote entity let go of its transport connection: detached, and the close's
// own reference back (the stack drops it after the stream's destruction). Tests and benchmarks
// wait for it after a logout, so that stopping the stack never races the server's close in the
// transport.
#ifndef ZEL_TESTS_XMPP_REMOTE_DETACHED_H
#define ZEL_TESTS_XMPP_REMOTE_DETACHED_H

#include "Os/ZelMutex.h"
#include "ProtocolStack/ZelRemoteEntity.h"

namespace zeltest {

inline bool RemoteDetached(ZelRemoteEntity *r)
{
    ZelMutexLock(&r->stack->mutex);
    ZelMutexLock(&r->mutex);
    const bool gone = r->outbound == nullptr && r->refs == 1;
    ZelMutexUnlock(&r->mutex);
    ZelMutexUnlock(&r->stack->mutex);
    return gone;
}

} // namespace zeltest

#endif
