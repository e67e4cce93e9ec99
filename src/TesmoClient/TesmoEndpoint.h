/* The endpoint: the first public object an application makes and the last it destroys, and the
   library-wide calls (the library's initialisation and uninitialisation, its version texts and
   the experimental options). C-compatible. */
#ifndef TESMO_CLIENT_TESMO_ENDPOINT_H
#define TESMO_CLIENT_TESMO_ENDPOINT_H

#include "Os/ZelAllocator.h"
#include "Os/ZelSharedPtr.h"
#include "Utils/ZelExport.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Brings every module of the library up (counted: later calls only count). Ignores SIGPIPE on
   every call. False, with nothing left up and the count unchanged, when a module fails. Called
   from one thread, before any public object is constructed. */
ZEL_EXPORT ZelBool TesmoEndpointInitialize(void);
/* Counts down; the last call releases every module, the last one first. Never more often than
   TesmoEndpointInitialize succeeded (the process stops on a surplus call). The application's
   last call first hangs up the calls still under way and waits (at most 10 s) until every
   endpoint the application let go of has ended: once it returns, no callback of the library
   follows. When it must stop waiting, its ERROR record names every object still held, by kind
   and name or address ('User "alice@example.com"', 'RemoteCamera "Bob"', 'Endpoint "..."'): the
   handles the application did not let go of (a peer's camera left in a renderer, a participant
   kept from a callback) are among them. */
ZEL_EXPORT void TesmoEndpointUninitialize(void);
/* The options as JSON, percent-decoded first ("%7B%7D" is "{}"). False, with the earlier options
   kept, when the text is not JSON or the library is not initialised. "webProxyBasicRefused": true
   refuses Basic authentication to a web proxy over a plain connection (the connect fails and no
   credentials are sent); without it, such Basic is sent and logged at WARNING once per proxy. */
ZEL_EXPORT ZelBool TesmoEndpointSetExperimentalOptions(const char *options);
/* "4.1.14.10" and "RELEASE_4_1_14_10"; valid while the library is initialised (NULL before). */
ZEL_EXPORT const ZelString *TesmoEndpointGetVersion(void);
ZEL_EXPORT const ZelString *TesmoEndpointGetBuildTag(void);

typedef ZelSharedPtr TesmoEndpoint;

/* A new endpoint (one count of the library's initialisation, given back when it goes): the
   console log sink (with consoleLogFilter when given), a file log sink when fileLogFilter is
   neither NULL nor empty (on fileLogName, or "TesmoClient.log" in the application's cache
   directory when that is NULL or empty), its identity, its codec lists and its work thread
   ("Execute Async"). viewId, viewStyle and remoteParticipants are for the composite renderer,
   which this platform does not make. NULL, the library count as before, when a part fails or
   the console filter is refused ("Invalid console log filter"). */
ZEL_EXPORT TesmoEndpoint *TesmoEndpointConstruct(TesmoEndpoint *endpoint, const void *viewId, ZelInt32 viewStyle,
                                                 ZelUint32 remoteParticipants, const char *consoleLogFilter,
                                                 const char *fileLogFilter, const char *fileLogName, ZelAllocator *allocator);
/* Gives up the endpoint's share of its work thread, once; nothing may be queued afterwards. */
ZEL_EXPORT void TesmoEndpointDisable(TesmoEndpoint *endpoint);
/* Starts the file log sink on fileName (NULL or empty: "TesmoClient.log" in the application's
   cache directory) with filter (NULL: the sink's default). False when a sink runs already, there
   is no file name or the file cannot be opened; a refused filter is logged and leaves the default. */
ZEL_EXPORT ZelBool TesmoEndpointEnableFileLogger(TesmoEndpoint *endpoint, const char *fileName, const char *filter);
/* The network interface that signalling and media are pinned to, "any" (every interface) at
   first. The selections keep a reference to the handle given; each is true. */
ZEL_EXPORT ZelBool TesmoEndpointSelectNetworkInterfaceForSignaling(TesmoEndpoint *endpoint, const ZelSharedPtr *networkInterface);
ZEL_EXPORT ZelBool TesmoEndpointSelectNetworkInterfaceForMedia(TesmoEndpoint *endpoint, const ZelSharedPtr *networkInterface);
ZEL_EXPORT ZelBool TesmoEndpointSelectDefaultNetworkInterfaceForSignaling(TesmoEndpoint *endpoint);
ZEL_EXPORT ZelBool TesmoEndpointSelectDefaultNetworkInterfaceForMedia(TesmoEndpoint *endpoint);
/* The signalling choice, owned by the endpoint (the caller copies the handle). */
ZEL_EXPORT const ZelSharedPtr *TesmoEndpointGetNetworkInterfaceForSignaling(const TesmoEndpoint *endpoint);
/* The endpoint's identifier, the same for this device across runs; owned by the endpoint. */
ZEL_EXPORT const ZelString *TesmoEndpointGetId(const TesmoEndpoint *endpoint);
/* Where the device is, in degrees (kept in whole arc-minutes, cut toward zero); logins then skip
   their latency test. True. */
ZEL_EXPORT ZelBool TesmoEndpointSetLocation(const TesmoEndpoint *endpoint, double latitude, double longitude);
/* The application's tag in the statistics; owned by the endpoint. Setting it is true unless
   memory runs out (the old tag then stays). */
ZEL_EXPORT ZelBool TesmoEndpointSetApplicationTag(TesmoEndpoint *endpoint, const char *tag);
ZEL_EXPORT const ZelString *TesmoEndpointGetApplicationTag(const TesmoEndpoint *endpoint);
/* One word for the application (the Java binding keeps its peer there), shared by every handle
   of the endpoint; NULL until set. */
ZEL_EXPORT void TesmoEndpointSetUserData(TesmoEndpoint *endpoint, void *userData);
ZEL_EXPORT void *TesmoEndpointGetUserData(const TesmoEndpoint *endpoint);
/* The statistics collected now, as compact JSON; owned by the endpoint and valid until the next
   call, which must not overlap it. */
ZEL_EXPORT const ZelString *TesmoEndpointGetStatsJson(TesmoEndpoint *endpoint);

#ifdef __cplusplus
}
#endif

#endif
