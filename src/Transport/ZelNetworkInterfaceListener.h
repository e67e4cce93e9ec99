// Watchers of one local IP address each: a listener calls its owner once when the address it
// watches is no longer among the enabled interface addresses (an interface went down, a WiFi
// network was left). Listeners are grouped in a registry that keeps, per watched address, its
// listeners in start order, and holds one interface manager handle while it watches anything.
#ifndef ZEL_TRANSPORT_NETWORK_INTERFACE_LISTENER_H
#define ZEL_TRANSPORT_NETWORK_INTERFACE_LISTENER_H

#include "Os/ZelCallbackGuard.h"
#include "Os/ZelMutex.h"
#include "Os/ZelSharedPtr.h"
#include "Transport/ZelIpAddress.h"
#include "Transport/ZelNetworkInterfaceManager.h"
#include "Utils/ZelList.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelUnordered.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelNetworkInterfaceListenerImpl ZelNetworkInterfaceListenerImpl;
ZEL_WEAK_PTR_DEFINE(ZelNetworkInterfaceListenerImpl)
ZEL_LIST_DECLARE(ZelWeakPtr_ZelNetworkInterfaceListenerImpl)

/* The listeners of one watched address. */
typedef struct ZelNetworkInterfaceListenerList {
    ZelList_ZelWeakPtr_ZelNetworkInterfaceListenerImpl listeners; /* in start order */
    ZelBool removing; /* the address is being reported as removed */
} ZelNetworkInterfaceListenerList;

ZEL_UNORDERED_DECLARE(ZelIpAddress, ZelNetworkInterfaceListenerList)

typedef struct ZelNetworkInterfaceListenerManager {
    ZelNetworkInterfaceManager *manager; /* owned; exists while at least one listener is started */
    ZelUnordered_ZelIpAddress__ZelNetworkInterfaceListenerList entries;
    ZelMutex mutex; /* recursive; guards this and the listeners' registration fields */
    ZelBool closing;
} ZelNetworkInterfaceListenerManager;

/* A shared reference to the listener. */
typedef struct ZelNetworkInterfaceListener {
    ZelSharedPtr impl;
} ZelNetworkInterfaceListener;

/* `listener` is valid during the call; `address` is the watched address. */
typedef void (*ZelNetworkInterfaceListenerCallback)(ZelNetworkInterfaceListener *listener, const ZelIpAddress *address,
                                                    void *data);

struct ZelNetworkInterfaceListenerImpl {
    ZelNetworkInterfaceListenerCallback callback;
    ZelListLink *entry; /* the registry's map node of the watched address; NULL while not started */
    ZelNetworkInterfaceListenerManager *manager;
    ZelListLink *node;  /* the listener's node in the address's list; NULL while not started */
    ZelCallbackGuard guard;
    void *data;
    ZelBool started;
    ZelAllocator *allocator;
};

/* NULL when memory is short. */
ZelNetworkInterfaceListenerManager *ZelNetworkInterfaceListenerManagerConstruct(
    ZelNetworkInterfaceListenerManager *registry, ZelAllocator *allocator);
/* Releases the interface manager handle, if there is one, and then refuses new listeners and
   starts. */
void ZelNetworkInterfaceListenerManagerStop(ZelNetworkInterfaceListenerManager *registry);
/* Not from inside the registry's own interface callback (asserted). */
void ZelNetworkInterfaceListenerManagerDestruct(ZelNetworkInterfaceListenerManager *registry);

/* Not started; NULL when the registry is closing or memory is short. */
ZelNetworkInterfaceListener *ZelNetworkInterfaceListenerConstruct(ZelNetworkInterfaceListener *listener,
                                                                  ZelNetworkInterfaceListenerManager *registry,
                                                                  ZelNetworkInterfaceListenerCallback callback,
                                                                  void *data, ZelAllocator *allocator);
/* Watches `address`; false (no trace left) when already started, the registry is closing, the
   address is being reported as removed, or memory or the interface manager cannot be had. */
ZelBool ZelNetworkInterfaceListenerStart(ZelNetworkInterfaceListener *listener, const ZelIpAddress *address);
/* Waits for a callback running on another thread, then unregisters; true. */
ZelBool ZelNetworkInterfaceListenerStop(ZelNetworkInterfaceListener *listener);
/* Releases the reference; the last one stops and frees the listener. */
void ZelNetworkInterfaceListenerDestruct(ZelNetworkInterfaceListener *listener);

void ZelNetworkInterfaceListenerImplStop(ZelNetworkInterfaceListenerImpl *listener);
void ZelNetworkInterfaceListenerImplDelete_(void *listener, ZelAllocator *allocator);
void ZelNetworkInterfaceListenerManagerInterfacesChanged_(ZelNetworkInterfaceManager *handle,
                                                          const ZelVector_ZelNetworkInterface *interfaces,
                                                          void *registry);

#ifdef __cplusplus
}
#endif

#endif
