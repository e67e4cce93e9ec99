// The calls of a layered transport's socket into its user (the receiver given to Start): every
// call reads the receiver and is counted under the socket's lock, so that a stop either keeps a
// call from starting or waits for it to return. The owner may free its receiver as soon as the
// stop is done.
//
// A thread may stop a socket from inside a call to a user (its own socket's or another's). Its
// own calls into the stopped socket's user then no longer count, and touch the socket no more
// when they return. It waits for the calls in progress on other threads, unless that wait would
// close a ring of waits (a thread inside a call of socket A stops socket B while a thread inside
// a call of B stops A: each would wait for the other for ever). The stop that would close the
// ring returns at once instead, and its thread waits for the calls in progress when it leaves
// its last call to a user: its stop is complete when its callback has returned, and the user
// frees the receiver of that socket only after that (or after a destruction of the socket that
// waited).
//
// A thread may also destroy a socket from inside a call to a user. The destruction waits for the
// calls in progress on other threads and then frees the socket, unless that wait would close a
// ring as above (a thread inside a call of A destroys B while a thread inside a call of B destroys
// A). The destruction that would close the ring returns at once instead: no call to the user of
// the socket starts from then on, and its thread frees the socket when it has left its last call
// to a user and its last visit of a transport's receiver (so that no layer is still inside a
// callback of its own then), after the calls in progress have returned. That destruction is
// complete, and the user frees the receiver of that socket, only when the callback inside which
// it was made has returned.
#ifndef ZEL_CONFERENCESERVER_CS_USER_CALLS_H
#define ZEL_CONFERENCESERVER_CS_USER_CALLS_H

#include "Os/ZelCondition.h"
#include "Os/ZelMutex.h"
#include "Transport/ZelTransport.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelCsUserCalls {
    ZelTransportReceiver *receiver; /* NULL before start and after stop; read and written atomically */
    ZelMutex mutex;                 /* guards the changes of receiver and the counts */
    ZelCondition ended;             /* on mutex: calls ended, stops done */
    ZelUint32 calls;                /* calls to the user in progress, on any thread */
    ZelUint32 stopping;             /* threads inside a stop's wait, or with a stop's wait left for later */
    void (*finish)(void *context);  /* the rest of a destruction left for later, and its argument */
    void *finishContext;
    struct ZelCsUserCalls *nextLeft; /* the next destruction the same thread left for later */
} ZelCsUserCalls;

/* One call to the user in progress on the current thread (on its stack). */
typedef struct ZelCsUserCallFrame {
    ZelCsUserCalls *calls;
    struct ZelCsUserCallFrame *outer;
    ZelBool stopped; /* this thread stopped or ended the calls inside the call: it no longer counts */
} ZelCsUserCallFrame;

/* NULL when the mutex or condition cannot be had (nothing left behind). */
ZelCsUserCalls *ZelCsUserCallsConstruct(ZelCsUserCalls *calls);
/* After ZelCsUserCallsEnd. */
void ZelCsUserCallsDestruct(ZelCsUserCalls *calls);
/* The receiver that calls go to from here on. */
void ZelCsUserCallsStart(ZelCsUserCalls *calls, ZelTransportReceiver *receiver);
/* The receiver now (NULL after a stop): for a check only; calls go through ZelCsCallUser. */
ZelTransportReceiver *ZelCsUserCallsGetReceiver(const ZelCsUserCalls *calls);
/* No call starts from here on; the calls in progress on other threads have returned when this
   returns, unless the wait would close a ring of waits (see above). */
void ZelCsUserCallsStop(ZelCsUserCalls *calls);
/* As the stop, for a socket about to be freed: waits for the calls on other threads and for
   their threads' stops of this socket still in progress or left for later, then runs
   `finish(context)`, the rest of the destruction (which frees the record holding `calls`).
   When that wait would close a ring of waits (see above), returns at once and the current thread
   runs the wait and `finish` once it is out of every call to a user and every visit. */
void ZelCsUserCallsEnd(ZelCsUserCalls *calls, void (*finish)(void *context), void *context);

/* A transport's receiver of its base socket is being visited on this thread (entered at the top
   of every call the base makes into it): a destruction left for later runs only when the thread
   has left its last visit, not while a layer still reads the socket after a callback. */
void ZelCsUserCallsVisitEnter_(void);
void ZelCsUserCallsVisitLeave_(void);

/* The receiver with the call counted, or NULL after a stop (then nothing is counted). */
ZelTransportReceiver *ZelCsUserCallsEnter_(ZelCsUserCalls *calls, ZelCsUserCallFrame *frame);
/* After the call: the socket may be gone when the frame was stopped; nothing of it is touched then. */
void ZelCsUserCallsLeave_(ZelCsUserCallFrame *frame);

#ifdef __cplusplus
}

/* Calls the user with `call` (given the receiver), unless the socket was stopped. The record
   holding `calls` may be gone when this returns (a destruction from inside the call). */
template <typename Call> void ZelCsCallUser(ZelCsUserCalls *calls, Call call)
{
    ZelCsUserCallFrame frame;
    ZelTransportReceiver *user = ZelCsUserCallsEnter_(calls, &frame);
    if (user == nullptr) return;
    call(user);
    ZelCsUserCallsLeave_(&frame);
}

/* One visit of a transport's receiver, for its scope. */
class ZelCsUserCallsVisit {
public:
    ZelCsUserCallsVisit() { ZelCsUserCallsVisitEnter_(); }
    ~ZelCsUserCallsVisit() { ZelCsUserCallsVisitLeave_(); }
    ZelCsUserCallsVisit(const ZelCsUserCallsVisit &) = delete;
    ZelCsUserCallsVisit &operator=(const ZelCsUserCallsVisit &) = delete;
};
#endif

#endif
