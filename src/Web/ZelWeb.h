// Initialisation of the web protocols (HTTP, JSON, websocket, web-proxy discovery) as one
// module: a table that brings up what they stand on and registers their log categories.
#ifndef ZEL_WEB_WEB_H
#define ZEL_WEB_WEB_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* -1 until registered. Every record of the HTTP code goes to the server's category, client
   connections included; the client's category is registered but carries nothing. The JSON
   parser's category is zelJsonLogCategory (Web/ZelJson.h). */
extern ZelInt zelHttpClientLogCategory; /* "ZelHttpClient" */
extern ZelInt zelHttpServerLogCategory; /* "ZelHttpServer" */
extern ZelInt zelWebsocketLogCategory;  /* "ZelWebsocket" */

/* Counted: the first call runs the table, later ones only count; false (nothing left
   initialised by this call) when an entry fails. Called from one thread at a time: the count
   is not guarded. */
ZelBool ZelWebInitialize(void);
/* The last call tears the table down from the last entry to the first. */
void ZelWebUninitialize(void);

/* Registers the four web categories; true when none of the registrations failed. */
ZelBool ZelWebRegisterLogCategories_(void);
/* The initialisation count, for tests. */
ZelInt ZelWebInitCount_(void);

#ifdef __cplusplus
}
#endif

#endif
