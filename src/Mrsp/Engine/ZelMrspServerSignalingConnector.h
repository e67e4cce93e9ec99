// The media router plug-in as the rest of the client sees it: a reference-counted object owning
// one signalling stack and one login connection, offered through the signalling core's service
// table. Through it the owner binds and starts the stack, logs the connection in, opens outgoing
// sessions and makes conference members that use such a session as their tunnel. Incoming
// sessions are put to the owner's service listener; without one they are refused.
#ifndef ZEL_MRSP_ENGINE_MRSP_SERVER_SIGNALING_CONNECTOR_H
#define ZEL_MRSP_ENGINE_MRSP_SERVER_SIGNALING_CONNECTOR_H

#include "Mrsp/Engine/ZelMrspSignalingConnection.h"
#include "Mrsp/Engine/ZelMrspSignalingStack.h"
#include "Signaling/ZelSignalingService.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelMrspServerSignalingConnector ZelMrspServerSignalingConnector;

/* What the owner installs through service slot 13: its verdict on an incoming session (0 takes
   it; 1 to 5 refuse it, the session maps them to reply codes). */
typedef struct ZelMrspServiceListener ZelMrspServiceListener;
struct ZelMrspServiceListener {
    ZelInt (*SessionInitiated)(ZelMrspServiceListener *listener, ZelSignalingSession *session, ZelBool focus);
};

/* The second interface (service slot 1): which optional abilities the plug-in has. */
typedef struct ZelMrspConnectorFeatureOps {
    void (*Reserved0)(void *self);
    ZelBool (*Feature1)(void *self);
    ZelBool (*Feature2)(void *self);
    ZelBool (*Feature3)(void *self);
    ZelBool (*Feature4)(void *self);
    ZelBool (*Feature5)(void *self);
    void (*Reserved6)(void *self);
    void (*Reserved7)(void *self);
} ZelMrspConnectorFeatureOps;

typedef struct ZelMrspConnectorFeatures {
    const ZelMrspConnectorFeatureOps *ops;
    ZelMrspServerSignalingConnector *self;
} ZelMrspConnectorFeatures;

struct ZelMrspServerSignalingConnector {
    ZelRefCounted refCount;      /* the last release destroys the connector */
    ZelSignalingService service; /* {refCount, the 30-slot table} */
    ZelMrspSignalingStack stack;
    ZelMrspSignalingConnection connection;
    ZelMrspConnectorFeatures features;
    ZelMutex mutex; /* recursive: listener; held while it is asked */
    ZelMrspServiceListener *listener;
    ZelAllocator *allocator;
};

/* One reference for the caller; NULL, nothing left allocated, on failure. The name is the
   connection's user identifier until a server gives another. */
ZelMrspServerSignalingConnector *ZelMrspServerSignalingConnectorCreate(const char *name, ZelTimerManager *timerManager,
                                                                       ZelAllocator *allocator);
ZelBool ZelMrspServerSignalingConnectorAddListener(ZelMrspServerSignalingConnector *connector, const ZelUri *uri,
                                                   const ZelTransportAddress *address);
ZelBool ZelMrspServerSignalingConnectorStart(ZelMrspServerSignalingConnector *connector);
void ZelMrspServerSignalingConnectorStop(ZelMrspServerSignalingConnector *connector);
ZelSignalingService *ZelMrspServerSignalingConnectorGetService(ZelMrspServerSignalingConnector *connector);
/* The listener's verdict on an incoming session, or 6 (answered 500) without a listener. */
ZelInt ZelMrspServerSignalingConnectorSessionInitiated_(ZelMrspServerSignalingConnector *connector, ZelSignalingSession *session,
                                                        ZelBool focus);
void ZelMrspServerSignalingConnectorRelease(ZelMrspServerSignalingConnector *connector);

#ifdef __cplusplus
}
#endif

#endif
