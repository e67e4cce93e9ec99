// Host name resolution: the socket addresses one name resolves to, built synchronously with the
// platform resolver (or straight from the text of an IP literal); a resolver service that runs
// resolutions on a thread pool and reports each through a callback, with requests that can be
// cancelled at any point; and the NAT64 prefixes (RFC 7050, RFC 6052) that a resolution of the
// well-known IPv4-only name reveals. Records go to the "ZelTransport" category.
#ifndef ZEL_TRANSPORT_HOST_H
#define ZEL_TRANSPORT_HOST_H

#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Os/ZelSemaphore.h"
#include "Os/ZelThreadPool.h"
#include "Transport/ZelIpAddress.h"
#include "Transport/ZelSocketAddress.h"
#include "Utils/ZelBasicTypesContainer.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The addresses of one name in the resolver's order; possibly empty. Released with
   ZelVector_ZelSocketAddressDestruct. */
typedef ZelVector_ZelSocketAddress ZelHost;

typedef enum ZelHostStatus {
    ZEL_HOSTSTATUS_OK = 0,
    ZEL_HOSTSTATUS_BadResult = 1,      /* resolved, but the addresses could not be copied */
    ZEL_HOSTSTATUS_NoAddrInFamily = 2, /* EAI_ADDRFAMILY */
    ZEL_HOSTSTATUS_ServerTempFail = 3, /* EAI_AGAIN */
    ZEL_HOSTSTATUS_ServerFail = 4,     /* EAI_FAIL */
    ZEL_HOSTSTATUS_BadFamily = 5,      /* EAI_FAMILY */
    ZEL_HOSTSTATUS_NoAddresses = 6,    /* EAI_NODATA */
    ZEL_HOSTSTATUS_UnknownHost = 7,    /* EAI_NONAME */
    ZEL_HOSTSTATUS_OtherFailure = 8    /* every other error */
} ZelHostStatus;

/* "OK", "BadResult", ... "OtherFailure"; "Undefined" for anything else. */
const char *ZelHostStatusGetString(ZelInt status);

/* Resolves the zero-terminated name for a family (0 any, ZEL_IPADDRESSFAMILY_IPV4 or _IPV6) and
   puts the port into every address. NULL on a resolver error (its status in *status when status
   is not NULL); a host, possibly empty, with status OK otherwise. */
ZelHost *ZelHostConstruct(ZelHost *host, const char *name, ZelUint16 port, ZelInt32 family, ZelAllocator *allocator,
                          ZelHostStatus *status);
/* Resolves "name", "name:port", "[name]" or "[name]:port". An IP literal gives exactly that
   address without a resolution. NULL for NULL arguments or a text that does not split (status
   untouched), or on a resolver error (status set). */
ZelHost *ZelHostConstructFromString(ZelHost *host, const char *text, ZelAllocator *allocator, ZelHostStatus *status);
/* Splits the text as above: *name gets a new string on the allocator, *port the port (0 when
   none). False for a missing closing bracket, anything but ":port" after it, a port that is not
   a decimal number of the whole rest or lies above 65535, or a failed copy. */
ZelBool ZelHostGetNameAndPort(ZelString *name, const char *text, ZelUint16 *port, ZelAllocator *allocator);
/* The NAT64 prefixes that the IPv6 addresses of a resolution of the IPv4-only name reveal, into
   the cleared output vector; true when at least one was found. */
ZelBool ZelHostGetNat64Prefixes(const ZelHost *host, ZelVector_ZelIpAddressPrefix *prefixes);

typedef struct ZelHostService ZelHostService;
typedef struct ZelHostRequest ZelHostRequest;

/* Called on a worker thread with no lock of this module held. host is the request's result when
   status is OK, NULL otherwise; it lives as long as the request. The last argument is always 0. */
typedef void (*ZelHostRequestCallback)(ZelHostRequest *request, void *data, ZelHostStatus status, ZelHost *host,
                                       ZelInt reserved);

struct ZelHostService {
    ZelMutex mutex;                 /* recursive; guards the list, started and stopping */
    ZelList_ZelVoidPtr requests;    /* initiated requests not yet removed, newest first */
    ZelUint8 started;
    ZelUint8 stopping;
    ZelSemaphore stopSemaphore;     /* released when the last request leaves the list while stopping */
    ZelAllocator *allocator;        /* requests, list nodes and the pool */
    ZelUint simultaneousRequests;   /* workers; 10 when 0 was given */
    ZelThreadPool pool;             /* "HostServiceThreadPool" */
    ZelList_ZelVoidPtr waiting;     /* requests whose job the pool's queue had no room for, oldest first */
    ZelUint jobs;                   /* jobs handed to the pool and not yet ended */
};

#define ZEL_HOSTREQUEST_STATE_CREATED 0
#define ZEL_HOSTREQUEST_STATE_IN_PROGRESS 1
#define ZEL_HOSTREQUEST_STATE_DONE 2

struct ZelHostRequest {
    ZelString name;
    ZelUint16 port;
    ZelInt32 family;
    ZelHostService *service;
    ZelHostRequestCallback callback;
    ZelAllocator *allocator;
    ZelMutex mutex;              /* recursive; guards state, cancelled, references, running, cancelPending */
    ZelInt32 state;              /* ZEL_HOSTREQUEST_STATE_... */
    ZelUint8 cancelled;
    ZelInt32 refCount;           /* the creator's, the service list's, the queued worker's, Stop's */
    void *callbackData;
    ZelHostStatus status;
    ZelHost result;
    ZelListLink *listNode;       /* in the service's list (guarded by its mutex); NULL when not listed */
    ZelUint8 running;            /* a worker has begun the resolution */
    ZelUint8 cancelPending;      /* a worker that has not begun is to do nothing */
    ZelUint8 delivering;         /* a worker is in the callback, on deliveringThread */
    ZelThreadId deliveringThread;
    ZelSemaphore done;           /* released once by a worker that began, when it ends */
    /* Under the service's mutex: a request whose resolution is under way (or waiting for a
       worker) takes along later ones of the same name, port and family, which get its answer. */
    ZelUint8 leading;
    struct ZelHostRequest *followers; /* the chain of those taken along, each with its worker's reference */
    struct ZelHostRequest *nextFollower;
};

/* NULL for a NULL service or allocator, or when a platform object or the pool cannot be made. */
ZelHostService *ZelHostServiceConstruct(ZelHostService *service, ZelUint simultaneousRequests, ZelAllocator *allocator);
/* Starts the workers; false when started or stopping already (a stopped service stays stopped),
   or when the workers cannot be started. */
ZelBool ZelHostServiceStart(ZelHostService *service);
/* Refuses new requests, cancels the listed ones (no callback follows) and ends the workers;
   false when already stopping. Not from a result callback of the same service. */
ZelBool ZelHostServiceStop(ZelHostService *service);
/* Stops a started service first. */
void ZelHostServiceDestruct(ZelHostService *service);
/* The process-wide service (10 workers, the default allocator), made and started on first use. */
ZelHostService *ZelHostServiceGetDefault(void);

/* A request for a name. When the name is an IP literal the request completes at once and *host
   points to its result; otherwise *host is NULL and the request waits for Initiate. */
ZelHostRequest *ZelHostServiceCreateRequest(ZelHostService *service, const char *name, ZelUint16 port, ZelInt32 family,
                                            ZelHostRequestCallback callback, void *callbackData, ZelHost **host);
/* True for a request that neither completed at creation nor was initiated or cancelled. */
ZelBool ZelHostRequestCanInitiate(ZelHostRequest *request, ZelBool completedAtOnce);
/* Queues the resolution; false (the request as it was, unlisted) when the service refuses new
   requests or its queue is full. */
ZelBool ZelHostRequestInitiate(ZelHostRequest *request);
/* After it returns no callback for the request runs any more: a callback under way on another
   thread is waited for, to its end. False for NULL or a request cancelled before; *delivered
   (when given) tells whether the callback had been delivered. From inside the request's own
   callback it returns at once (the rest of that callback is the caller's own stack). */
ZelBool ZelHostRequestCancel(ZelHostRequest *request, ZelBool *delivered);
/* Drops the creator's reference. */
void ZelHostRequestDestroy(ZelHostRequest *request);

/* The module pair of the transport module table. */
ZelBool ZelHostInitialize(void);
void ZelHostUninitialize(void);

#ifdef __cplusplus
}
#endif

#endif
