// What the tests of a whole call read of a public user logged in over XMPP: its own full address
// as its signalling connection holds it, and whether its service still holds call sessions (a
// session goes with the server's answer to its end, which may come after both calls reported
// theirs, and its client call reads the user's media settings until then, so a test lets its
// users go only after).
#ifndef ZEL_TESTS_XMPP_USER_PROBE_H
#define ZEL_TESTS_XMPP_USER_PROBE_H

#include <string>

#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "Xmpp/PlugIn/ZelXmppService.h"
#include "signaling/ZelSignalingUserId.h"

namespace zeltest {

// Whether the XMPP service holds call sessions.
inline bool XmppServiceHoldsSessions(ZelXmppService *s)
{
    ZelMutexLock(&s->sessionMutex);
    const bool any = ZelUnordered_ZelString__ZelVoidPtrSize(&s->sessions) != 0;
    ZelMutexUnlock(&s->sessionMutex);
    return any;
}

// The user's own full address; empty when it has none.
inline std::string UserFullAddress(const TesmoUser *user)
{
    TesmoUserImpl *u = static_cast<TesmoUserImpl *>(ZelSharedPtrGet(user));
    std::string address;
    ZelMutexLock(&u->serviceMutex);
    if (ZelSignalingService *s = u->service) {
        ZelSignalingConnection *c = s->ops->GetConnection(s);
        address = zeltest::UserIdOf(c);
    }
    ZelMutexUnlock(&u->serviceMutex);
    return address;
}

// Whether the user's XMPP service still holds call sessions.
inline bool UserHoldsSessions(const TesmoUser *user)
{
    TesmoUserImpl *u = static_cast<TesmoUserImpl *>(ZelSharedPtrGet(user));
    bool any = false;
    ZelMutexLock(&u->serviceMutex);
    // The service's reference block opens its record.
    if (ZelSignalingService *s = u->service) any = XmppServiceHoldsSessions(reinterpret_cast<ZelXmppService *>(s->owner));
    ZelMutexUnlock(&u->serviceMutex);
    return any;
}

// A weak handle on the user's record itself, which outlives the application's handles while its
// calls, rooms or a deferred end hold it: a test that waits for the user to be gone watches this.
inline void WatchUserRecord(TesmoUser *weak, const TesmoUser *user)
{
    TesmoUser own;
    TesmoUserCopyOwnHandle_(user, &own);
    ZelWeakPtrConstructFromShared(weak, &own);
    ZelSharedPtrDestruct(&own);
}

} // namespace zeltest

#endif
