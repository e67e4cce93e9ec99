// ZelSocketEngine: the event loop under every socket of the system. One level-triggered epoll
// set, a set of socket listeners with up to four conditions each (a callback per condition, and
// optionally a negative callback that is told when the condition did not occur in a cycle), and
// a wake-up socket pair through which other threads interrupt the wait.
//
// The engine owns no thread: its owner calls ZelSocketEngineExecute in a loop, with the time of
// its next timer as the deadline; each call waits once and dispatches what the wait returned.
// Listeners are added, changed and removed from any thread, also from inside their own
// callbacks. A remover (or a condition changer) on another thread returns only once no callback
// of that listener (of that condition) runs any more, so it may free the listener at once.
#ifndef ZEL_TRANSPORT_SOCKET_ENGINE_H
#define ZEL_TRANSPORT_SOCKET_ENGINE_H

#include "Os/ZelAllocator.h"
#include "Os/ZelCondition.h"
#include "Os/ZelMutex.h"
#include "Os/ZelThread.h"
#include "Os/ZelTime.h"
#include "Transport/ZelSocket.h"
#include "Utils/ZelList.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZelSocketCondition {
    ZEL_SOCKETCONDITION_Readable = 0,  /* "readable": IN, PRI, ERR, HUP */
    ZEL_SOCKETCONDITION_Writable = 1,  /* "writable": OUT, ERR, HUP */
    ZEL_SOCKETCONDITION_Accepting = 2, /* "accepting": IN, ERR, HUP */
    ZEL_SOCKETCONDITION_Connected = 3, /* "connected": OUT, ERR, HUP; excludes writable on one listener */
} ZelSocketCondition;

#define ZEL_SOCKETCONDITION_COUNT 4

/* The name of a condition as the log writes it; "unknown" above 3. */
const char *ZelSocketConditionGetName(ZelSocketCondition condition);

typedef enum ZelSocketEngineExecuteStatus {
    ZEL_SOCKETENGINE_EXECUTESTATUS_Normal = 0,
    ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout = 1,    /* the wait ended without an event */
    ZEL_SOCKETENGINE_EXECUTESTATUS_UserWakeup = 2, /* events were dispatched, a user wake-up among them */
    ZEL_SOCKETENGINE_EXECUTESTATUS_Destructed = 3,
} ZelSocketEngineExecuteStatus;

/* How long the data handed to a datagram receiver may have waited; monotonic times. Built on
   the engine's stack for the duration of one callback. */
typedef struct ZelSocketPacketInfo {
    ZelTime previousWaitReturn; /* when the engine's previous wait returned */
    ZelTime runStart;           /* start of the current run of consecutive cycles in which the condition fired */
    ZelTime callbackTime;       /* just before the callback was called */
    ZelTime timeSinceWakeup;    /* this cycle's wait return to the callback, plus the previous outside-wait time */
} ZelSocketPacketInfo;

typedef struct ZelSocketListener ZelSocketListener;
typedef struct ZelSocketEngine ZelSocketEngine;
typedef ZelSocketListener *ZelSocketListenerPtr;

/* Plain positive callbacks and every negative callback. */
typedef void (*ZelSocketListenerCallback)(ZelSocketListener *listener, void *userData);
/* Positive callbacks installed with packet info. */
typedef void (*ZelSocketListenerCallbackWithPacketInfo)(ZelSocketListener *listener, const ZelSocketPacketInfo *info,
                                                        void *userData);

/* The engine's three listener lists share one allocator. */
ZEL_LIST_DECLARE(ZelSocketListenerPtr)

typedef struct ZelSocketListenerSlot {
    /* NULL when the condition is not wanted; a ZelSocketListenerCallbackWithPacketInfo, stored
       as this type, when withPacketInfo is set. */
    ZelSocketListenerCallback callback;
    ZelBool withPacketInfo;
    void *userData;
    ZelInt64 lastFiredCycle;                     /* cycle in which it last fired or was armed; 0 when removed */
    ZelTime runStart;                            /* ZEL_TIME_INFINITE when no run is recorded */
    ZelSocketListenerCallback negativeCallback;  /* NULL when none */
    void *negativeUserData;
    ZelTime pausedUntil;                         /* monotonic; 0 when the condition is watched */
} ZelSocketListenerSlot;

/* Owned by its user, who keeps it alive while it is in an engine. */
struct ZelSocketListener {
    ZelSocketListenerSlot slots[ZEL_SOCKETCONDITION_COUNT]; /* in condition order */
    ZelSocket *socket;
    ZelSocketEngine *engine;                      /* NULL when in none */
    ZelListNode_ZelSocketListenerPtr *mainNode;   /* node in the engine's main or added list */
    ZelListNode_ZelSocketListenerPtr *negativeNode; /* node in the negative list, NULL when in none */
    ZelBool inMainListenerList;                   /* registered with epoll */
};

typedef enum ZelSocketEngineState {
    ZEL_SOCKET_ENGINE_INVALID_ = 0,
    ZEL_SOCKET_ENGINE_IDLE_ = 1,
    ZEL_SOCKET_ENGINE_WAITING_ = 2,
    ZEL_SOCKET_ENGINE_EXECUTING_ = 3,
    ZEL_SOCKET_ENGINE_DESTRUCTING_ = 4,
} ZelSocketEngineState;

struct ZelSocketEngineEpollSet; /* the epoll handle, its event array and dispatch cursor */

struct ZelSocketEngine {
    ZelList_ZelSocketListenerPtr mainList;     /* registered with epoll */
    ZelList_ZelSocketListenerPtr addedList;    /* added since the last execute began */
    ZelList_ZelSocketListenerPtr negativeList; /* listeners that have or had a negative callback */
    ZelUint32 listener_count;                  /* main and added lists */
    ZelUint32 listener_conditions_with_packetinfo;
    ZelSocketListener *currentListener;        /* whose callback runs now */
    ZelSocketListener *nextListener;           /* where the negative pass goes next */
    ZelInt32 currentCondition;
    ZelBool currentIsNegative;
    ZelMutex mutex;
    ZelCondition condition;                    /* other threads wait here for a running callback */
    ZelSocket wakeup[2];                       /* [0] other threads write, destructor reads; [1] in the epoll set */
    ZelTime packetInfoWaitCap;
    ZelTime slowThreshold;
    ZelTime previousWaitReturn;
    ZelTime previousExecutionEnd;
    ZelTime previousOutsideWait;
    ZelInt64 cycle;
    ZelThreadId executingThread;
    ZelInt32 state;                            /* ZelSocketEngineState */
    ZelBool userWakeupPending;
    ZelBool internalWakeupPending;
    ZelBool currentListenerRemoved;
    ZelBool callbackRan;
    ZelBool pollNext;
    struct ZelSocketEngineEpollSet *epoll;
    ZelTime earliestResume;                    /* earliest pausedUntil of its listeners; ZEL_TIME_INFINITE when none */
};

/* The engine, or NULL with everything undone (state ZEL_SOCKET_ENGINE_INVALID_). The engine
   record stays at its address while constructed. */
ZelSocketEngine *ZelSocketEngineConstruct(ZelSocketEngine *engine, ZelAllocator *allocator);
/* Also while another thread executes: that execute returns ZEL_SOCKETENGINE_EXECUTESTATUS_Destructed
   after the callback it runs, and this call returns after that. Never from a callback of the engine. */
void ZelSocketEngineDestruct(ZelSocketEngine *engine);
/* Waits once, no later than the deadline (monotonic; ZEL_TIME_INFINITE waits without limit),
   and dispatches. One thread at a time. */
ZelSocketEngineExecuteStatus ZelSocketEngineExecute(ZelSocketEngine *engine, ZelTime deadline);
/* Makes a running or the next wait return with ZEL_SOCKETENGINE_EXECUTESTATUS_UserWakeup. Any thread. */
void ZelSocketEngineUserWakeup(ZelSocketEngine *engine);
/* Registration with epoll happens in the next execute. False when no list node can be had. */
ZelBool ZelSocketEngineAddListener(ZelSocketEngine *engine, ZelSocketListener *listener);
/* False when the listener is in no engine. When true, no callback of the listener runs or will run. */
ZelBool ZelSocketEngineRemoveListener(ZelSocketEngine *engine, ZelSocketListener *listener);

/* All slots empty, in no engine. */
ZelSocketListener *ZelSocketListenerConstruct(ZelSocketListener *listener, ZelSocket *socket);
/* Installs, replaces or (NULL) removes the plain callback of a condition; removing also clears
   the condition's negative callback. Inside or outside an engine, from any thread. */
ZelBool ZelSocketListenerSetCallback(ZelSocketListener *listener, ZelSocketListenerCallback callback,
                                     ZelSocketCondition condition, void *userData);
/* Installs a callback that receives the packet info; never NULL. */
ZelBool ZelSocketListenerSetCallbackWithPacketInfo(ZelSocketListener *listener,
                                                   ZelSocketListenerCallbackWithPacketInfo callback,
                                                   ZelSocketCondition condition, void *userData);
/* Stops watching a condition that has a callback until the monotonic time `until`: the callback
   stays installed and the engine watches the condition again in its first cycle from then on
   (the engine shortens its wait for that). For a condition that cannot be served for a while
   (a listener out of descriptors), typically from its own callback. Installing or removing the
   condition's callback, or removing the listener from its engine, ends the pause. False when the
   listener is in no engine or the condition has no callback. */
ZelBool ZelSocketListenerPauseCondition(ZelSocketListener *listener, ZelSocketCondition condition, ZelTime until);
/* Needs the condition's positive callback when installing; NULL removes. */
ZelBool ZelSocketListenerSetNegativeCallback(ZelSocketListener *listener, ZelSocketListenerCallback callback,
                                             ZelSocketCondition condition, void *userData);

#ifdef __cplusplus
}
#endif

#endif
