// A strong use of a client object (a call, a room) for the length of a callback path, taken from
// the object's weak self-reference: empty once the application has let the object go. Internal.
#ifndef ZEL_CLIENT_CLIENT_PROMOTED_H
#define ZEL_CLIENT_CLIENT_PROMOTED_H

#include "Os/ZelSharedPtr.h"

namespace zel::client {

// This thread's depth inside a call's or room's own callbacks out of its media session: a
// frame's delivery, a decoder's report, a source's show or hide, a resource manager's report.
// There the thread is inside the endpoint, connection or decoder that called out, which the
// object's end destroys and waits for.
inline thread_local int tInsideMediaCallback = 0;

// Marks such a callback for its scope; declared before any use it takes, so that a last handle
// that goes on the way out is still inside.
struct InsideMediaCallback {
    InsideMediaCallback() { ++tInsideMediaCallback; }
    ~InsideMediaCallback() { --tInsideMediaCallback; }
    InsideMediaCallback(const InsideMediaCallback &) = delete;
    InsideMediaCallback &operator=(const InsideMediaCallback &) = delete;
};

// Whether a call's or room's end must not run where its last handle went (inside one of its
// media callbacks): there it is handed to a teardown thread.
inline bool EndsElsewhere() { return tInsideMediaCallback > 0; }

// This thread's depth inside a call's signalling reports, which are marked as media callbacks too
// (the record's destruction there would destroy the session that is calling) but run outside
// every media connection: a connection's stop, which waits for the connections' own callbacks,
// may run there.
inline thread_local int tInsideSignalingReport = 0;
struct InsideSignalingReport {
    InsideSignalingReport() { ++tInsideSignalingReport; }
    ~InsideSignalingReport() { --tInsideSignalingReport; }
    InsideSignalingReport(const InsideSignalingReport &) = delete;
    InsideSignalingReport &operator=(const InsideSignalingReport &) = delete;
};

// Whether this thread is inside a callback out of the media session itself (not only a
// signalling report): there a connection's stop would wait for the very callback it is in.
inline bool InsideMediaConnectionCallback() { return tInsideMediaCallback > tInsideSignalingReport; }

template <class Handle>
struct Promoted {
    explicit Promoted(const ZelSharedPtr *weakSelf) { alive = ZelWeakPtrLock(weakSelf, &handle.core) != nullptr; }
    ~Promoted()
    {
        if (alive) ZelSharedPtrDestruct(&handle.core);
    }
    Promoted(const Promoted &) = delete;
    Promoted &operator=(const Promoted &) = delete;
    Handle handle{};
    bool alive = false;
};

} // namespace zel::client

#endif
