// ZelXmppConnectivityMonitor: whether one remote XMPP entity (a component) can be reached. It
// pings the entity (XEP-0199) after a long interval, doubling the interval after every answer up
// to that long one and falling back to a short one after a failure, and it takes its user's
// reports of ordinary traffic (success or error). Each change between available and unavailable
// reaches the user's callback, outside the monitor's mutex.
//
// The ping answers come on the connection's threads, possibly after the monitor is gone: each
// monitor hands its answers a small shared link that its destruction cuts, so a late answer
// finds nothing to act on.
#ifndef ZEL_XMPP_PLUGIN_XMPP_CONNECTIVITY_MONITOR_H
#define ZEL_XMPP_PLUGIN_XMPP_CONNECTIVITY_MONITOR_H

#include "Os/ZelMutex.h"
#include "Os/ZelTimer.h"
#include "Utils/ZelString.h"
#include "Xmpp/PlugIn/ZelXmppSignalingConnection.h"

typedef struct ZelXmppConnectivityMonitor ZelXmppConnectivityMonitor;
/* (monitor, callback data, unavailable): 1 when the entity became unavailable, 0 available. */
typedef void (*ZelXmppConnectivityMonitorCallback)(ZelXmppConnectivityMonitor *monitor, void *data, ZelBool unavailable);

typedef struct ZelXmppConnectivityMonitorLink ZelXmppConnectivityMonitorLink;

struct ZelXmppConnectivityMonitor {
    ZelString name;        /* the monitored entity's JID */
    ZelTime longInterval;  /* the first interval and the cap of the doubling */
    ZelTime shortInterval; /* the interval after a failure */
    ZelTime currentInterval;
    ZelTimer pingTimer;
    ZelBool pingOutstanding;
    ZelUint32 errorCount; /* consecutive error reports */
    ZelXmppSignalingConnection *connection;
    ZelBool unavailable;
    ZelXmppConnectivityMonitorCallback callback;
    void *callbackData;
    ZelBool started;
    ZelMutex mutex; /* recursive; the flags, the count and the intervals */
    ZelXmppConnectivityMonitorLink *link; /* what the ping answers hold */
    ZelBool pingSkipped; /* the timer fired while a ping was outstanding */
    ZelAllocator *allocator;
};

/* NULL, nothing held, on failure. */
ZelXmppConnectivityMonitor *ZelXmppConnectivityMonitorConstruct(ZelXmppConnectivityMonitor *monitor, const ZelString *name,
                                                                ZelXmppSignalingConnection *connection, ZelTimerManager *timerManager,
                                                                ZelXmppConnectivityMonitorCallback callback, void *callbackData,
                                                                ZelAllocator *allocator);
/* Stops the timer (waiting for a running expiry); a ping still unanswered is ignored. */
void ZelXmppConnectivityMonitorDestruct(ZelXmppConnectivityMonitor *monitor);
/* False when the long interval is below 31 ns; a second start changes nothing. Intervals in ns. */
ZelBool ZelXmppConnectivityMonitorStart(ZelXmppConnectivityMonitor *monitor, ZelTime shortInterval, ZelTime longInterval);
ZelBool ZelXmppConnectivityMonitorStop(ZelXmppConnectivityMonitor *monitor);
/* Traffic report: 0 success, 1 error; true (any other status is logged and ignored). */
ZelBool ZelXmppConnectivityMonitorUpdate(ZelXmppConnectivityMonitor *monitor, ZelInt status);

#endif
