// The client side of one event-package subscription: subscribe for a package and resources,
// the peer's notifications handed to a listener, unsubscribe when asked. One subscribe per
// subscription: no refresh runs.
#ifndef ZEL_CNCP_PLUGIN_CNCP_SUBSCRIPTION_H
#define ZEL_CNCP_PLUGIN_CNCP_SUBSCRIPTION_H

#include "Cncp/PlugIn/ZelCncpDialog.h"
#include "Utils/ZelStringVector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelCncpSubscription ZelCncpSubscription;

/* Why a subscribe failed. */
typedef enum ZelCncpSubscriptionFailure {
    ZEL_CNCP_SUBSCRIPTION_NO_RESPONSE = 1,
    ZEL_CNCP_SUBSCRIPTION_BAD_ANSWER = 2, /* no reply, or a 200 without the peer's dialog id */
    ZEL_CNCP_SUBSCRIPTION_PERMISSION_DENIED = 3,
    ZEL_CNCP_SUBSCRIPTION_UNKNOWN_PACKAGE = 4,
    ZEL_CNCP_SUBSCRIPTION_UNKNOWN_RESOURCE = 5,
    ZEL_CNCP_SUBSCRIPTION_CLIENT_ERROR = 7,
    ZEL_CNCP_SUBSCRIPTION_OTHER = 8
} ZelCncpSubscriptionFailure;

typedef struct ZelCncpSubscriptionListener ZelCncpSubscriptionListener;
struct ZelCncpSubscriptionListener {
    /* 0 accepted, 1 unknown package (470), 2 syntax error (471), 3 server error (500). */
    ZelUint32 (*NotifyReceived)(ZelCncpSubscriptionListener *l, ZelCncpSubscription *s, const char *resource, const char *eventText);
    void (*Unsubscribed)(ZelCncpSubscriptionListener *l, ZelCncpSubscription *s, ZelBool replied);
    void (*SubscriptionFailed)(ZelCncpSubscriptionListener *l, ZelCncpSubscription *s, ZelUint32 reason);
};

struct ZelCncpSubscription {
    ZelRefCounted ref;
    ZelMutex stateLock;    /* state, notifyCount, failurePending, pendingReason, lastETag */
    ZelMutex listenerLock; /* the listener; held across every listener call */
    ZelCncpDialog dialog;
    ZelString package;
    ZelVector_ZelString resources;
    ZelString lastETag;
    ZelUint32 state; /* 0 idle, 1 subscribing, 2 subscribed, 3 unsubscribe pending, 4 unsubscribing, 5 terminated */
    ZelUint32 notifyCount;
    ZelBool failurePending;
    ZelUint32 pendingReason;
    ZelCncpSubscriptionListener *listener;
    ZelAllocator *allocator;
};

/* Not registered; one reference for the caller. NULL from is the empty text. */
ZelCncpSubscription *ZelCncpSubscriptionConstruct(const char *from, ZelUint32 dialogId, const char *package,
                                                  const ZelVector_ZelString *resources, ZelCncpSubscriptionListener *listener,
                                                  const ZelCncpPeer *peer, ZelCncpManager *manager, ZelAllocator *allocator);
/* Registered under the next dialog id; one reference for the caller. */
ZelCncpSubscription *ZelCncpManagerCreateSubscription(ZelCncpManager *manager, const char *from, const char *package,
                                                      const ZelVector_ZelString *resources, ZelCncpSubscriptionListener *listener,
                                                      const ZelCncpPeer *peer);
void ZelCncpSubscriptionRelease(ZelCncpSubscription *s);
ZelBool ZelCncpSubscriptionSubscribe(ZelCncpSubscription *s);
ZelBool ZelCncpSubscriptionUnsubscribe(ZelCncpSubscription *s);
/* Ends at once without a word to the peer; the listener is not called afterwards. */
void ZelCncpSubscriptionTerminate(ZelCncpSubscription *s);
ZelUint32 ZelCncpSubscriptionGetState(ZelCncpSubscription *s);

#ifdef __cplusplus
}
#endif

#endif
