// Internal to the transport layer and its tests: the wait of the socket engine, replaceable so
// that a test can act in the moment after the wait returned its events and before the engine
// takes them up, when another thread's change of a listener meets events that no longer fit it
// (a moment that is otherwise a matter of the scheduler's luck).
#ifndef ZEL_TRANSPORT_SOCKET_ENGINE_INTERNAL_H
#define ZEL_TRANSPORT_SOCKET_ENGINE_INTERNAL_H

#ifdef __cplusplus
extern "C" {
#endif

struct epoll_event;

/* The shape of epoll_wait. */
typedef int (*ZelSocketEngineWaitFn)(int epollHandle, struct epoll_event *events, int maxEvents, int timeout);

/* Installs the wait of every engine; NULL restores epoll_wait. Returns the wait installed before.
   Only while no engine waits. */
ZelSocketEngineWaitFn ZelSocketEngineSetWait_(ZelSocketEngineWaitFn wait);

#ifdef __cplusplus
}
#endif

#endif
