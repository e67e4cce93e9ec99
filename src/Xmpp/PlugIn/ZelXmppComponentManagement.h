// ZelXmppComponentManagement2: the XMPP side of component management. It fills the signalling
// core's component-management table, builds the remote components that service discovery finds
// (each with a connectivity monitor on the login's connection), carries component messages as
// IQs (a request in a "get" answered by a reply in the "result", a notify in a "set" whose
// "result" acknowledges it) and hands the received ones to the owner's listener.
//
// Every message sent holds a reference on the service until its answer (or time-out) has been
// handled; listener calls go through the base's callback guard.
#ifndef ZEL_XMPP_PLUGIN_XMPP_COMPONENT_MANAGEMENT_H
#define ZEL_XMPP_PLUGIN_XMPP_COMPONENT_MANAGEMENT_H

#include "Signaling/ZelComponentManagement.h"
#include "Xmpp/PlugIn/ZelXmppConnectivityMonitor.h"
#include "Xmpp/PlugIn/ZelXmppSignalingConnection.h"
#include "Xsd/ZelXmppDiscoInfoXsd.h"

typedef struct ZelXmppService ZelXmppService;

typedef struct ZelXmppComponentManagement2 {
    ZelComponentManagement base; /* owner: the service */
    ZelXmppSignalingConnection *connection;
    ZelAllocator *allocator;
} ZelXmppComponentManagement2;

/* What the table's StartMonitoring takes as its parameters: the two intervals in nanoseconds. */
typedef struct ZelXmppMonitoringIntervals {
    ZelTime shortInterval;
    ZelTime longInterval;
} ZelXmppMonitoringIntervals;

/* The record behind a remote component's shared handle. */
typedef struct ZelXmppRemoteComponent {
    ZelRemoteComponentImpl base; /* name = the component's JID, its features */
    ZelXmppConnectivityMonitor monitor;
    ZelXmppComponentManagement2 *management;
    ZelAllocator *allocator;
} ZelXmppRemoteComponent;

ZelXmppComponentManagement2 *ZelXmppComponentManagement2Construct(ZelXmppComponentManagement2 *management, ZelXmppService *service,
                                                                  ZelXmppSignalingConnection *connection, ZelAllocator *allocator);
void ZelXmppComponentManagement2Destruct(ZelXmppComponentManagement2 *management);

/* A remote component in `out` (one shared reference), its monitor on the connection and timer
   manager; false, nothing held, on failure. */
ZelBool ZelXmppRemoteComponentCreate(ZelRemoteComponent *out, const ZelString *jid, const ZelVector_ZelString *features,
                                     ZelXmppComponentManagement2 *management, ZelXmppSignalingConnection *connection,
                                     ZelTimerManager *transportManager, ZelAllocator *allocator);

/* Discovery's answer from an entity: one that shows features is registered (or its features
   updated) as a remote component; nothing without a timer manager for its monitor. False when
   the component could not be made (memory ran out). */
ZelBool ZelXmppComponentManagement2AddDiscovered(ZelXmppComponentManagement2 *management, const ZelString *jid,
                                                 const ZelXmppDiscoInfoQuery *query, ZelTimerManager *timerManager);

/* The table's operations (slots 1 to 5; slot 0 does nothing). */
ZelBool ZelXmppComponentManagement2SendRequest(ZelComponentManagement *management, const ZelString *to, const ZelString *topic,
                                               const ZelString *message, void *userData);
ZelBool ZelXmppComponentManagement2SendNotify(ZelComponentManagement *management, const ZelString *to, const ZelString *topic,
                                              const ZelString *message, void *userData);
ZelBool ZelXmppComponentManagement2StartMonitoring(ZelComponentManagement *management, const ZelString *componentId,
                                                   const void *intervals);
ZelBool ZelXmppComponentManagement2StopMonitoring(ZelComponentManagement *management, const ZelString *componentId);
ZelBool ZelXmppComponentManagement2ConnectivityUpdate(ZelComponentManagement *management, const ZelString *componentId, ZelInt status);

/* Received messages: whether the listener accepted them. */
ZelBool ZelXmppComponentManagement2ReceiveRequest(ZelXmppComponentManagement2 *management, const ZelString *from, const ZelString *topic,
                                                  const ZelString *message, ZelString *reply);
ZelBool ZelXmppComponentManagement2ReceiveNotify(ZelXmppComponentManagement2 *management, const ZelString *from, const ZelString *topic,
                                                 const ZelString *message);
/* The service's routing of a received request or notify IQ: fills the response (its reply, or
   bad-request with "cancel" for a refused request and "modify" for a refused notify). */
void ZelXmppComponentManagement2ProcessIq(ZelXmppComponentManagement2 *management, const ZelXmppIq *request, ZelXmppIq *response);

/* Response handlers of the two sending operations (data: the request's context). */
void ZelXmppComponentManagement2ReplyCallback(ZelTransaction *transaction, const ZelXmppIq *response, void *context);
void ZelXmppComponentManagement2NotifyAckCallback(ZelTransaction *transaction, const ZelXmppIq *response, void *context);

#endif
