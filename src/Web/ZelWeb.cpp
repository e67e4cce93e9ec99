#include "Web/ZelWeb.h"

#include "Crypto/ZelRandomSource.h"
#include "Os/ZelLog.h"
#include "Utils/ZelMisc.h"
#include "Utils/ZelUtils.h"
#include "Web/ZelJson.h"

extern "C" {
ZelInt zelHttpClientLogCategory = -1;
ZelInt zelHttpServerLogCategory = -1;
ZelInt zelWebsocketLogCategory = -1;
}

namespace {

ZelInt gWebCount = 0;

// The table of the web module. What it stands on comes first, so that whichever module is
// initialised first brings the others up and later calls only count. The operating-system
// library's pair stands where the log is brought up until its module table exists; the
// transport module's pair and the web-proxy resolver's pair join the table when those modules
// exist.
const ZelInitTableEntry kWebTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {ZelRandomInitialize, ZelRandomUninitialize}, // websocket keys and masks
    {ZelWebRegisterLogCategories_, nullptr},
};

} // namespace

extern "C" {

ZelBool ZelWebRegisterLogCategories_(void)
{
    zelHttpClientLogCategory = ZelLogRegisterCategory("ZelHttpClient", "HTTP Client");
    zelHttpServerLogCategory = ZelLogRegisterCategory("ZelHttpServer", "HTTP Server");
    zelJsonLogCategory = ZelLogRegisterCategory("ZelJson", "JSON Parser");
    zelWebsocketLogCategory = ZelLogRegisterCategory("ZelWebsocket", "Websockets");
    return zelHttpClientLogCategory != -1 && zelHttpServerLogCategory != -1 && zelJsonLogCategory != -1 &&
           zelWebsocketLogCategory != -1;
}

ZelBool ZelWebInitialize(void) { return ZelInitTableInitializeEx(kWebTable, ZEL_ARRAY_COUNT(kWebTable), &gWebCount); }

void ZelWebUninitialize(void) { ZelInitTableUninitializeEx(kWebTable, ZEL_ARRAY_COUNT(kWebTable), &gWebCount); }

ZelInt ZelWebInitCount_(void) { return gWebCount; }

} // extern "C"
