// The public API's internal module pairs (entries of the library's module table) and the
// library-wide values of its API module, which the public objects read. Internal: nothing here
// is exported.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_CLIENT_INTERNAL_H
#define TESMO_CLIENT_INTERNAL_TESMO_CLIENT_INTERNAL_H

#include "Os/ZelSharedPtr.h"
#include "Os/ZelTime.h"
#include "Utils/ZelString.h"
#include "Web/ZelJson.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The platform hook: nothing to do on this platform. */
ZelBool TesmoEndpointPlatformInitialize_(void);
void TesmoEndpointPlatformUninitialize_(void);
/* The connector's log category "TesmoConnector"; -1 while down. */
ZelBool TesmoConnectorInitializeLog_(void);
void TesmoConnectorUninitializeLog_(void);
extern ZelInt tesmoConnectorLogCategory;
/* The user module: the client core and what it stands on. */
ZelBool TesmoUserInitializeModule_(void);
void TesmoUserUninitializeModule_(void);
/* The transport module: SRTP plug-in, TLS transport, the web-proxy and TesmoProxy tunnels, web
   and TURN. */
ZelBool TesmoTransportInitializeModule_(void);
void TesmoTransportUninitializeModule_(void);
/* The API module: the category "TesmoClient", the crash handler and the library-wide values
   below, which exist only between its initialise and uninitialise. */
ZelBool TesmoClientInitializeModule_(void);
void TesmoClientUninitializeModule_(void);
extern ZelInt tesmoClientLogCategory;

/* The crash handler: writes "CrashHandler: \n" and the crash text to standard error. */
void CrashHandler_(const char *text);

ZelAllocator *TesmoClientGetAllocator_(void);
const ZelString *TesmoClientGetVersion_(void);
const ZelString *TesmoClientGetBuildTag_(void);
/* The experimental options; NULL while the module is down. */
ZelJson *TesmoClientGetExperimentalOptions_(void);
/* The library-wide transport set (Internal/TesmoTransportSet.h); an empty handle while the module is down. */
ZelSharedPtr *TesmoTransportGetDefault(void);

/* The library's objects whose end may still call the application back (endpoint records, the
   stops of their work threads), counted from their start to the last step of their end: the
   application's last uninitialise waits for them. Wait: true once none is left, false after
   `bound` nanoseconds with some still there. */
void TesmoClientLiveObjectBegins_(void);
void TesmoClientLiveObjectEnds_(void);
ZelBool TesmoClientWaitForLiveObjects_(ZelTime bound);
ZelInt TesmoClientGetLiveObjectCount_(void);
/* How long the application's last TesmoEndpointUninitialize waits for the objects still held
   (0: the default, 10 s). A test seam. */
void TesmoEndpointSetUninitializeWaitLimit_(ZelTime limit);

/* The application's cache directory written into buffer (size bytes, terminator included): the
   buffer, or NULL without a Java VM or when the path does not fit. */
char *TesmoAndroidGetCacheDirectory(char *buffer, ZelSizeT size);

#ifdef __cplusplus
}
#endif

#endif
