// The weak reference to a user that the endpoint's user list, the user's rooms and calls and
// every callback the user hands out hold. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_USER_HANDLE_H
#define TESMO_CLIENT_INTERNAL_TESMO_USER_HANDLE_H

#include "Os/ZelSharedPtr.h"
#include "Utils/ZelList.h"
#include "Utils/ZelUnordered.h"
#include "Utils/ZelVector.h"

struct TesmoUserImpl;

extern "C" {
ZEL_WEAK_PTR_DEFINE(TesmoUserImpl)
typedef ZelWeakPtr_TesmoUserImpl TesmoUserHandle;
ZEL_LIST_DECLARE(TesmoUserHandle)

/* A weak handle of another public object (a room or a call), by the words of its shared handle. */
typedef ZelSharedPtr TesmoWeakObject;
ZEL_UNORDERED_DECLARE(ZelString, TesmoWeakObject)
/* Strong handles of public objects, one use count per element. */
typedef ZelSharedPtr TesmoObjectHandle;
ZEL_VECTOR_DECLARE(TesmoObjectHandle)
/* Strong handles by text (the rooms whose creation is pending, by their creation key). */
ZEL_UNORDERED_DECLARE(ZelString, TesmoObjectHandle)
ZEL_LIST_DECLARE(TesmoObjectHandle)
}

#endif
