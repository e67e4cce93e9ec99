// Handles through which components learn the machine's interface addresses and are called back
// when they change. All handles of the process share one monitor whose thread re-reads the
// interface list once per poll interval and calls the started handles whose filters let the
// change through: by default a handle hears of changes of the active (enabled, not loopback)
// addresses, and of link-local-only changes one cycle late.
#ifndef ZEL_TRANSPORT_NETWORK_INTERFACE_MANAGER_H
#define ZEL_TRANSPORT_NETWORK_INTERFACE_MANAGER_H

#include "Os/ZelCondition.h"
#include "Os/ZelInterruptableSleeper.h"
#include "Os/ZelMutex.h"
#include "Os/ZelSharedPtr.h"
#include "Os/ZelThread.h"
#include "Transport/ZelNetworkInterface.h"
#include "Utils/ZelList.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelNetworkInterfaceManager ZelNetworkInterfaceManager;
typedef ZelNetworkInterfaceManager *ZelNetworkInterfaceManagerPtr;
ZEL_LIST_DECLARE(ZelNetworkInterfaceManagerPtr)

/* Runs on the monitor thread; `interfaces` is the current list, readable during the call only. */
typedef void (*ZelNetworkInterfaceManagerCallback)(ZelNetworkInterfaceManager *manager,
                                                   const ZelVector_ZelNetworkInterface *interfaces, void *data);

/* The owner provides the storage. */
struct ZelNetworkInterfaceManager {
    ZelNetworkInterfaceManagerCallback callback; /* NULL while not started */
    void *data;
    ZelSharedPtr internal;  /* the shared monitor */
    ZelListLink *entry;     /* the handle's node in the monitor's handle list; NULL while not started */
    ZelInt64 interval;      /* poll interval in nanoseconds; one second after construction */
    ZelBool pending;        /* the next cycle calls the handle whatever changed */
    ZelBool ignoreTrivial;
    ZelBool ignoreLinkLocal;
};

typedef enum ZelNetworkInterfaceManagerImplementationState {
    ZEL_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Running = 0,
    ZEL_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Stopping = 1,
    ZEL_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Stopped = 2
} ZelNetworkInterfaceManagerImplementationState;

typedef struct ZelNetworkInterfaceManagerInternal {
    ZelThread thread; /* "Network Interface Manager" */
    ZelInterruptableSleeper sleeper;
    ZelNetworkInterfaceManagerImplementationState state;
    ZelList_ZelNetworkInterfaceManagerPtr handles; /* started handles in start order */
    ZelVector_ZelNetworkInterface interfaces;      /* the list as last read */
    ZelMutex mutex;         /* plain; guards the monitor and the started handles */
    ZelCondition condition; /* broadcast after every callback and when the thread stops */
    ZelBool notifying;      /* the thread walks the handles */
    ZelListLink *current;   /* the node being processed */
    ZelListLink *next;      /* the node to process after it */
    ZelThreadId notifier;   /* the monitor thread, recorded at each cycle */
} ZelNetworkInterfaceManagerInternal;

/* What one re-reading found: the lists differ at all; the active addresses differ; the entries
   other than IPv6 link-local ones differ; the active non-link-local addresses differ; and, from
   the cycle before, a change that touched only link-local entries (in general, and of active
   addresses). */
typedef struct ZelNetworkInterfaceManagerChanges {
    ZelBool any;
    ZelBool nonTrivial;
    ZelBool nonLinkLocal;
    ZelBool nonTrivialNonLinkLocal;
    ZelBool linkLocalOnly;
    ZelBool nonTrivialLinkLocalOnly;
} ZelNetworkInterfaceManagerChanges;

/* A new reference to the live monitor, or a new monitor on `allocator`; the handle is not
   started. NULL (nothing held) when memory is short. */
ZelNetworkInterfaceManager *ZelNetworkInterfaceManagerConstruct(ZelNetworkInterfaceManager *manager,
                                                                ZelAllocator *allocator);
/* Registers the callback; the first registration reads the list and starts the monitor thread.
   False for a started handle, or when memory or the thread cannot be had. */
ZelBool ZelNetworkInterfaceManagerImplementationStart(ZelNetworkInterfaceManager *manager,
                                                      ZelNetworkInterfaceManagerCallback callback, void *data);
/* Unregisters; stops the thread when no handle remains. Returns only when the monitor thread is
   not inside this handle's callback, unless called from that thread. */
void ZelNetworkInterfaceManagerStop(ZelNetworkInterfaceManager *manager);
/* Stops the handle, then releases its reference to the monitor. */
void ZelNetworkInterfaceManagerDestruct(ZelNetworkInterfaceManager *manager);
/* A copy of the current list; false when the handle is not started or the copy fails. */
ZelBool ZelNetworkInterfaceManagerGetInterfaces(ZelNetworkInterfaceManager *manager,
                                                ZelVector_ZelNetworkInterface *interfaces);
/* True on the monitor thread inside this handle's callback. */
ZelBool ZelNetworkInterfaceManagerIsExecutingOnThisThread_(ZelNetworkInterfaceManager *manager);

/* One re-reading with the monitor mutex held; sets the change flags. */
void ZelNetworkInterfaceManagerInternalUpdateInterfaces(ZelNetworkInterfaceManagerInternal *internal,
                                                        ZelNetworkInterfaceManagerChanges *changes);
/* "name (type): address[%scope]" entries joined by "; " (every entry when `all`, else the
   active ones; "not enabled" for a disabled one), or "no interfaces". False when memory is short. */
ZelBool ZelNetworkInterfaceVectorToString(ZelString *text, const ZelVector_ZelNetworkInterface *interfaces,
                                          ZelBool all);
/* The filtered comparisons behind the change flags. */
ZelBool ZelNetworkInterfaceVectorEqualNonTrivial(const ZelVector_ZelNetworkInterface *a,
                                                 const ZelVector_ZelNetworkInterface *b);
ZelBool ZelNetworkInterfaceVectorEqualNonLinkLocal(const ZelVector_ZelNetworkInterface *a,
                                                   const ZelVector_ZelNetworkInterface *b);
ZelBool ZelNetworkInterfaceVectorEqualNonTrivialNonLinkLocal(const ZelVector_ZelNetworkInterface *a,
                                                             const ZelVector_ZelNetworkInterface *b);

/* The module pair of the transport module's table. */
ZelBool ZelNetworkInterfaceManagerInitialize(void);
void ZelNetworkInterfaceManagerUninitialize(void);

#ifdef __cplusplus
}
#endif

#endif
