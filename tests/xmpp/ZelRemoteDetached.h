// Whether a stream's remote entity let go of its transport connection: detached, and the close's
// own reference back (the stack drops it after the stream's destruction). Tests and benchmarks
// wait for it after a logout, so that stopping the stack never races the server's close in the
// transport.
#ifndef ZEL_TESTS_XMPP_REMOTE_DETACHED_H
#define ZEL_TESTS_XMPP_REMOTE_DETACHED_H

#include "Os/ZelMutex.h"
#include "ProtocolStack/ZelRemoteEntity.h"
#include "common/ZelWaitUntil.h"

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

// Waits until the remote let go of its transport connection. A request still unanswered when the
// stream closed (the login's discovery, roster or vCard fetches) holds the remote until its own
// response deadline, which may pass a single bounded wait.
inline bool WaitUntilRemoteDetached(ZelRemoteEntity *r)
{
    return WaitUntil([r] { return RemoteDetached(r); }) || WaitUntil([r] { return RemoteDetached(r); });
}

} // namespace zeltest

#endif
