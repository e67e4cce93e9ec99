// The web protocols' log categories.
#include "Web/ZelWebLog.h"

#include "Os/ZelLog.h"
#include "Web/ZelJson.h"

extern "C" {

ZelInt zelHttpClientLogCategory = -1;
ZelInt zelHttpServerLogCategory = -1;
ZelInt zelWebsocketLogCategory = -1;

ZelBool ZelWebRegisterLogCategories_(void)
{
    zelHttpClientLogCategory = ZelLogRegisterCategory("ZelHttpClient", "HTTP Client");
    zelHttpServerLogCategory = ZelLogRegisterCategory("ZelHttpServer", "HTTP Server");
    // This variable is declared in Web/ZelJson.h, but is set here so that one call covers all four
    // categories.
    zelJsonLogCategory = ZelLogRegisterCategory("ZelJson", "JSON Parser");
    zelWebsocketLogCategory = ZelLogRegisterCategory("ZelWebsocket", "Websockets");
    // One failure is enough for false: ids 3, 4, -1, 5 fail the third test.
    return zelHttpClientLogCategory != -1 && zelHttpServerLogCategory != -1 && zelJsonLogCategory != -1 &&
           zelWebsocketLogCategory != -1;
}

} // extern "C"
