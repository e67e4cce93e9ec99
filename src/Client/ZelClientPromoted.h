// A strong use of a client object (a call, a room) for the length of a callback path, taken from
// the object's weak self-reference: empty once the application has let the object go. Internal.
#ifndef ZEL_CLIENT_CLIENT_PROMOTED_H
#define ZEL_CLIENT_CLIENT_PROMOTED_H

#include "Os/ZelSharedPtr.h"

namespace zel::client {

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
