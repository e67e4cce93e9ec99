/* The endpoint's log control and debugging: the file and console log filters, the application's
   log listener, the debug log server and the pool the statistics name. C-compatible. */
#ifndef TESMO_CLIENT_TESMO_ENDPOINT_SETTINGS_H
#define TESMO_CLIENT_TESMO_ENDPOINT_SETTINGS_H

#include "TesmoClient/TesmoEndpoint.h"
#include "TesmoClient/TesmoLogRecord.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum TesmoEndpointLogCompressionResult {
    TESMO_ENDPOINTLOGCOMPRESSIONRESULT_Success = 0,
    TESMO_ENDPOINTLOGCOMPRESSIONRESULT_MiscError = 1
} TesmoEndpointLogCompressionResult;

struct TesmoLogRecord;
typedef void (*TesmoEndpointOnLog)(TesmoEndpoint *endpoint, const struct TesmoLogRecord *record);
typedef void (*TesmoEndpointOnLogCompressionComplete)(TesmoEndpoint *endpoint, const char *name,
                                                      TesmoEndpointLogCompressionResult result);

/* False without a file logger ("Invalid File Logger") or for a refused filter; NULL keeps it. */
ZEL_EXPORT ZelBool TesmoEndpointSetFileLoggerFilter(TesmoEndpoint *endpoint, const char *filter);
ZEL_EXPORT ZelBool TesmoEndpointSetFileLoggerLevelAndCategory(TesmoEndpoint *endpoint, const char *level, const char *category, ZelBool on);
/* The console logger's filter, and the log listener's while one is registered (a later
   registration's filter is then the listener's alone). */
ZEL_EXPORT ZelBool TesmoEndpointSetConsoleLoggerFilter(TesmoEndpoint *endpoint, const char *filter);
ZEL_EXPORT ZelBool TesmoEndpointSetConsoleLoggerLevelAndCategory(TesmoEndpoint *endpoint, const char *level, const char *category,
                                                                 ZelBool on);
/* onComplete on the calling thread with the result; false (onComplete not called) without a
   file logger. */
ZEL_EXPORT ZelBool TesmoEndpointCompressLogs(TesmoEndpoint *endpoint, const char *name, TesmoEndpointOnLogCompressionComplete onComplete);
/* Every record the listener's filter passes reaches onLog on the thread that logged it. The
   filter given here (NULL: "warning" for a new listener, the one it has for a registration over
   it) is the listener's own: the console keeps printing what its own filter passes. The console
   setters above set a registered listener's filter as well. False, with no listener left, for a
   refused filter. */
ZEL_EXPORT ZelBool TesmoEndpointRegisterLogEventListener(TesmoEndpoint *endpoint, TesmoEndpointOnLog onLog, const char *filter);
/* Returns when no thread is inside onLog any more. True. */
ZEL_EXPORT ZelBool TesmoEndpointUnregisterLogEventListener(TesmoEndpoint *endpoint);
/* The debug log server on the loopback address and port (a refused filter gives "warning"), and
   the renderers' debug overlay. Sensitive texts stay hashed in every log. */
ZEL_EXPORT ZelBool TesmoEndpointEnableDebug(TesmoEndpoint *endpoint, ZelUint16 port, const char *filter);
ZEL_EXPORT void TesmoEndpointDisableDebug(TesmoEndpoint *endpoint);
ZEL_EXPORT ZelBool TesmoEndpointIsDebugEnabled(const TesmoEndpoint *endpoint);
ZEL_EXPORT ZelBool TesmoEndpointSetDebugFilter(TesmoEndpoint *endpoint, const char *filter);
/* The debug log server answers JSONP (a "callback" parameter) only to a URL that also carries
   this text as its "token" parameter: a random text drawn each time the server starts, which a
   web page cannot guess. NULL while the server is not running; valid until it stops. */
ZEL_EXPORT const char *TesmoEndpointGetDebugToken(const TesmoEndpoint *endpoint);
ZEL_EXPORT ZelBool TesmoEndpointSetPoolId(TesmoEndpoint *endpoint, const ZelString *poolId);

#ifdef __cplusplus
}
#endif

#endif
