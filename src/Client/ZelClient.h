// The client module: brings up every layer the client core stands on and registers the client's
// log categories. The room and call code logs in zelClientLogCategory.
#ifndef ZEL_CLIENT_CLIENT_H
#define ZEL_CLIENT_CLIENT_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Counted: the first call runs the table, later ones only count; a failure takes down what this
   call brought up. Called from one thread at a time. */
ZelBool ZelClientInitialize(void);
void ZelClientUninitialize(void);

/* The table's last entry, which has nothing to undo. */
ZelBool ZelClientRegisterLogCategories_(void);

/* -1 while the module is down. */
extern ZelInt zelClientLogCategory;
extern ZelInt zelClientSenderLogCategory;
extern ZelInt zelClientReceiverLogCategory;
extern ZelInt zelClientBwLogCategory;
extern ZelInt zelClientBitRateLogCategory;
extern ZelInt zelClientBitRateDebugLogCategory;
extern ZelInt zelCodecNegotiationLogCategory;

#ifdef __cplusplus
}

#include <functional>

/* Threads that finish an end which cannot run where it was asked for (a thread that would have
   to join itself, or wait for itself): each runs `work` and is kept joinable, so that the
   application's last uninitialise joins it and none runs past the library. Start: false (work
   not run) when no thread could be had. Join: every teardown thread started so far, except the
   calling one. */
bool ZelClientStartTeardownThread_(std::function<void()> work);
void ZelClientJoinTeardownThreads_();
/* Test seam: a call each teardown thread makes as its very last step (nullptr: none). */
void ZelClientSetTeardownThreadEndHook_(void (*hook)());

/* Runs destroy(object, allocator) on a teardown thread of its own, for a destruction that must
   not run where its last handle went (inside a callback of something it destroys, or a report
   of the service it stops). Counted until its last step. False, nothing done, when no thread
   could be had. */
ZelBool ZelClientDeferDestruction_(void (*destroy)(void *object, ZelAllocator *allocator), void *object, ZelAllocator *allocator);
/* Waits until every deferred destruction has ended; at once on a teardown thread itself (its
   own destruction may be what is ending). */
void ZelClientWaitForDeferredDestructions_(void);
#endif

#endif
