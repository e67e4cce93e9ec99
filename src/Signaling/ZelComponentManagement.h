// The remote components a signalling service has discovered (each known by its address and the
// features it announced), a listener told when one appears, changes or changes reachability,
// the extra identities and features of the local endpoint, and the operation table through
// which the signalling plug-in talks to components.
#ifndef ZEL_SIGNALING_COMPONENT_MANAGEMENT_H
#define ZEL_SIGNALING_COMPONENT_MANAGEMENT_H

#include "Os/ZelAllocator.h"
#include "Os/ZelCallbackGuard.h"
#include "Os/ZelMutex.h"
#include "Os/ZelSharedPtr.h"
#include "Signaling/ZelSearchManagement.h"
#include "Utils/ZelString.h"
#include "Utils/ZelStringVector.h"
#include "Utils/ZelUnordered.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The common members of a plug-in's component record; the plug-in may extend it. */
typedef struct ZelRemoteComponentImpl {
    ZelString name;               /* the component's address; the manager's key */
    ZelVector_ZelString features; /* in the order announced */
} ZelRemoteComponentImpl;

/* A shared handle to a ZelRemoteComponentImpl (or a plug-in's extension of it). */
typedef ZelSharedPtr ZelRemoteComponent;

/* Copies name and features; NULL, nothing held, on failure. */
ZelRemoteComponentImpl *ZelRemoteComponentImplConstruct(ZelRemoteComponentImpl *impl, const ZelString *name,
                                                        const ZelVector_ZelString *features);
void ZelRemoteComponentImplDestruct(ZelRemoteComponentImpl *impl);
/* The handle over the plug-in's record; NULL when the reference block cannot be had. */
ZelRemoteComponent *ZelRemoteComponentConstruct(ZelRemoteComponent *component, ZelRemoteComponentImpl *impl,
                                                ZelSharedPtrDeleter deleter, ZelAllocator *allocator);

ZEL_UNORDERED_DECLARE(ZelString, ZelRemoteComponent)

typedef struct ZelComponentManagement ZelComponentManagement;

typedef struct ZelComponentManagementPlugIn {
    void (*reserved)(ZelComponentManagement *cm);
    ZelBool (*SendRequest)(ZelComponentManagement *cm, const ZelString *component, const ZelString *topic,
                           const ZelString *message, void *userData);
    ZelBool (*SendNotify)(ZelComponentManagement *cm, const ZelString *component, const ZelString *topic,
                          const ZelString *message, void *userData);
    ZelBool (*StartMonitoring)(ZelComponentManagement *cm, const ZelString *component, const void *parameters);
    ZelBool (*StopMonitoring)(ZelComponentManagement *cm, const ZelString *component);
    ZelBool (*ConnectivityUpdate)(ZelComponentManagement *cm, const ZelString *component, ZelInt traffic);
} ZelComponentManagementPlugIn;

typedef struct ZelComponentManagementListener ZelComponentManagementListener;

typedef struct ZelComponentManagementListenerCallbacks {
    void (*OnRemoteComponentUpdated)(ZelComponentManagementListener *l, const ZelRemoteComponent *component);
    void (*reserved)(ZelComponentManagementListener *l);
    void (*OnRemoteComponentConnectivity)(ZelComponentManagementListener *l, const ZelRemoteComponent *component,
                                          ZelBool unavailable);
    ZelBool (*OnRequest)(ZelComponentManagementListener *l, const ZelString *sender, const ZelString *topic,
                         const ZelString *message, ZelString *reply);
    ZelBool (*OnNotify)(ZelComponentManagementListener *l, const ZelString *sender, const ZelString *topic,
                        const ZelString *message);
    void (*OnRequestReply)(ZelComponentManagementListener *l, const ZelString *component, const ZelString *topic,
                           ZelBool success, const ZelString *reply, void *userData);
    void (*OnNotifyAck)(ZelComponentManagementListener *l, const ZelString *component, const ZelString *topic,
                        ZelBool success, void *userData);
} ZelComponentManagementListenerCallbacks;

struct ZelComponentManagementListener {
    const ZelComponentManagementListenerCallbacks *callbacks;
};

struct ZelComponentManagement {
    const ZelComponentManagementPlugIn *plugIn;
    void *owner;
    ZelVector_ZelPair_ZelString__ZelString identities; /* (category, type) */
    ZelVector_ZelString localFeatures;
    ZelUnordered_ZelString__ZelRemoteComponent remoteComponents;
    ZelComponentManagementListener *listener;
    ZelMutex mutex;         /* recursive; guards identities, localFeatures and remoteComponents */
    ZelMutex listenerMutex; /* recursive; serialises listener changes */
    ZelCallbackGuard callbackGuard;
    ZelAllocator *allocator;
};

ZelComponentManagement *ZelComponentManagementConstruct(ZelComponentManagement *cm, void *owner,
                                                        const ZelComponentManagementPlugIn *plugIn, ZelAllocator *allocator);
/* Waits until no other thread is inside a listener callback. */
void ZelComponentManagementDestruct(ZelComponentManagement *cm);
/* NULL removes it. After it returns no thread is inside the previous listener; it may be called
   from inside a callback. */
ZelBool ZelComponentManagementSetListener(ZelComponentManagement *cm, ZelComponentManagementListener *listener);
/* Registers or updates; the listener hears of a new component or changed features, after the
   lock is released. False on allocation failure (nothing changed). */
ZelBool ZelComponentManagementAddRemoteComponent(ZelComponentManagement *cm, const ZelRemoteComponent *component);
/* A new reference in out, or NULL (out untouched). */
ZelRemoteComponent *ZelComponentManagementFindRemoteComponent(ZelComponentManagement *cm, const ZelString *name,
                                                              ZelRemoteComponent *out);
/* False for an unknown name. */
ZelBool ZelComponentManagementNotifyConnectivity(ZelComponentManagement *cm, const ZelString *name, ZelBool unavailable);
ZelBool ZelComponentManagementGetIdentitiesAndFeatures(ZelComponentManagement *cm, ZelVector_ZelPair_ZelString__ZelString *identities,
                                                       ZelVector_ZelString *features);

#ifdef __cplusplus
}
#endif

#endif
