// The log categories of the web protocols, registered together when the web module starts.
#ifndef ZEL_WEB_WEB_LOG_H
#define ZEL_WEB_WEB_LOG_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* -1 until registered; records logged before then are not delivered. */
extern ZelInt zelHttpClientLogCategory; /* "ZelHttpClient": registered, carries no records */
extern ZelInt zelHttpServerLogCategory; /* "ZelHttpServer": every record of the HTTP code, clients included */
extern ZelInt zelWebsocketLogCategory;  /* "ZelWebsocket" */

/* Registers "ZelHttpClient", "ZelHttpServer", "ZelJson" and "ZelWebsocket"; true when none failed. */
ZelBool ZelWebRegisterLogCategories_(void);

#ifdef __cplusplus
}
#endif

#endif
