// The endpoint's log sinks, each a thin wrapper round one listener of the log: the console
// (the platform log), the application's onLog listener, rotating files and the debug log
// server, which keeps the latest records and serves them as JSON. Every sink starts with the
// filter "warning". Internal: the endpoint owns them.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_LOGGER_INTERNAL_H
#define TESMO_CLIENT_INTERNAL_TESMO_LOGGER_INTERNAL_H

#include "Os/ZelAndroidLogListener.h"
#include "Os/ZelCachedLogListener.h"
#include "Os/ZelFileLogListener.h"
#include "Os/ZelLog.h"
#include "Os/ZelSharedPtr.h"
#include "TesmoClient/TesmoLogRecord.h"
#include "Transport/ZelIpAddress.h"
#include "Web/ZelHttpServer.h"

/* What the application's onLog callback receives; the texts are valid during the call only. */
typedef struct TesmoLogRecord {
    TesmoLogLevel level;
    ZelInt category;
    const char *categoryName;
    const char *file;
    ZelUint line;
    const char *functionName;
    const char *message;
    const char *threadName;
    ZelThreadId threadId;
    ZelTime eventTime;
} TesmoLogRecord;

TesmoLogRecord *TesmoLogRecordConstruct(TesmoLogRecord *r, const ZelLogRecord *record);
void TesmoLogRecordDestruct(TesmoLogRecord *r);

typedef struct TesmoLogger {
    ZelAllocator *allocator;
    ZelLogListener *listener;
} TesmoLogger;

ZelBool TesmoLoggerSetFilter(TesmoLogger *logger, const char *filter);
ZelBool TesmoLoggerSetLevelAndCategory(TesmoLogger *logger, const char *levelName, const char *categoryName, ZelBool on);

typedef struct TesmoConsoleLogger {
    ZelAndroidLogListener console;
    TesmoLogger logger;
} TesmoConsoleLogger;

/* "ZEL_LOG_COLUMNS" set: columns; "ZEL_LOG_COLORING" set: plain; only without it,
   "ZEL_LOG_ANSICOLORING" set: colour. Set means present, whatever the value. */
TesmoConsoleLogger *TesmoConsoleLoggerConstruct(TesmoConsoleLogger *c, ZelAllocator *allocator);
void TesmoConsoleLoggerDestruct(TesmoConsoleLogger *c);
TesmoLogger *TesmoConsoleLoggerGetLogger(TesmoConsoleLogger *c);

typedef void (*TesmoLogEventCallback)(void *data, const TesmoLogRecord *record);

typedef struct TesmoLogEventLogger {
    ZelLogListener listener;
    TesmoLogEventCallback callback;
    void *data;
    TesmoLogger logger;
} TesmoLogEventLogger;

TesmoLogEventLogger *TesmoLogEventLoggerConstruct(TesmoLogEventLogger *l, TesmoLogEventCallback callback, void *data,
                                                  ZelAllocator *allocator);
void TesmoLogEventLoggerDestruct(TesmoLogEventLogger *l);
TesmoLogger *TesmoLogEventLoggerGetLogger(TesmoLogEventLogger *l);

typedef struct TesmoFileLogger {
    ZelFileLogListener file;
    TesmoLogger logger;
} TesmoFileLogger;

/* Rotating files of at most 20,000,000 bytes and 24 hours each, five of them (the path and its
   stem-0 to stem-3 siblings); created readable by their owner only. NULL when the file cannot
   be opened. */
TesmoFileLogger *TesmoFileLoggerConstruct(TesmoFileLogger *f, const char *path, ZelAllocator *allocator);
void TesmoFileLoggerDestruct(TesmoFileLogger *f);
TesmoLogger *TesmoFileLoggerGetLogger(TesmoFileLogger *f);
/* Writes the log files, the oldest first, as one gzip stream to name (a relative name beside
   the log files; never over one of them), readable by its owner only. False, with nothing left
   at name's place or beside it, when a file cannot be read or the archive cannot be written. */
ZelBool TesmoFileLoggerCompress(TesmoFileLogger *f, const char *name);

/* The length of the JSONP token's text: 32 hexadecimal digits (128 random bits). */
#define TESMO_DEBUG_LOGGER_TOKEN_LENGTH 32

typedef struct TesmoDebugLogger {
    ZelHttpServer *server;
    ZelCachedLogListener cache;
    TesmoLogger logger;
    ZelIpAddress address; /* what the server listens on; a request's Host must name it */
    ZelUint16 port;
    char token[TESMO_DEBUG_LOGGER_TOKEN_LENGTH + 1]; /* drawn anew by each construction */
} TesmoDebugLogger;

/* Serves GET /logRecords on the address (NULL: the loopback address 127.0.0.1, so that only this
   machine reads the records) and port, over the transport set's TCP transport. The records keep
   the log's hashing of sensitive texts. A web page that the device's browser opens can make
   requests to the server too: a request is answered only when its Host names the server (the
   address it listens on, or "localhost", with its port; any address literal when it listens on
   every address, never a name that a foreign DNS could point here) and an Origin, when sent, is
   the server's own; any other gets 403. JSONP, which a foreign page could load as a script,
   is served only to a URL that carries the random token of this construction
   (TesmoDebugLoggerGetToken), which only the application knows. NULL, nothing left behind,
   when the server cannot listen or no random token can be drawn. */
TesmoDebugLogger *TesmoDebugLoggerConstruct(TesmoDebugLogger *d, const ZelSharedPtr *transportSet, const char *address,
                                            ZelUint16 port, ZelAllocator *allocator);
void TesmoDebugLoggerDestruct(TesmoDebugLogger *d);
TesmoLogger *TesmoDebugLoggerGetLogger(TesmoDebugLogger *d);
/* The token that a JSONP request carries as its "token" parameter. */
const char *TesmoDebugLoggerGetToken(const TesmoDebugLogger *d);

/* The answer to one request of the debug log server (its request callback): 403 for a foreign
   Host or Origin, 200 with the records for /logRecords, 400 for a callback name that is not a
   plain script identifier, 403 for a callback without the server's token, 404 for any other
   path. */
void TesmoDebugLoggerAnswer_(TesmoDebugLogger *d, const ZelHttpRequest *request, ZelHttpResponse *response);

#endif
