/*
 * Holds the web module's ordered start-up table and the one count that initialising and
 * uninitialising share. Both calls hand the same table, length and counter to the table helpers,
 * so each successful initialise needs one matching uninitialise. The category step stands after
 * the utilities, OS, transport and proxy resolver entries, and before the JSON entry, whose
 * category it also fills in.
 */
#include "Web/ZelWeb.h"

#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Transport/ZelTransportModule.h"
#include "Utils/ZelMisc.h"
#include "Utils/ZelUtils.h"
#include "Web/ZelJson.h"
#include "Web/ZelJsonScan.h"
#include "Web/ZelWebProxyResolver.h"

extern "C" {
ZelInt zelHttpClientLogCategory = -1;
ZelInt zelHttpServerLogCategory = -1;
ZelInt zelWebsocketLogCategory = -1;
}

namespace {

ZelInt gWebCount = 0;

// The table of the web module. What it stands on comes first, so that whichever module is
// initialised first brings the others up and later calls only count.
const ZelInitTableEntry kWebTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelWebProxyResolverInitialize, ZelWebProxyResolverUninitialize},
    {ZelWebRegisterLogCategories_, nullptr},
    {ZelJsonInitializeModule_, nullptr},
};

} // namespace

extern "C" {

ZelBool ZelWebRegisterLogCategories_(void)
{
    zelHttpClientLogCategory = ZelLogRegisterCategory("ZelHttpClient", "HTTP Client");
    zelHttpServerLogCategory = ZelLogRegisterCategory("ZelHttpServer", "HTTP Server");
    zelJsonLogCategory = ZelLogRegisterCategory("ZelJson", "JSON Parser");
    zelWebsocketLogCategory = ZelLogRegisterCategory("ZelWebsocket", "Websockets");
    // All four registrations are attempted before this check, so one failure does not keep the
    // others from running.
    return zelHttpClientLogCategory != -1 && zelHttpServerLogCategory != -1 && zelJsonLogCategory != -1 &&
           zelWebsocketLogCategory != -1;
}

ZelBool ZelWebInitialize(void) { return ZelInitTableInitializeEx(kWebTable, ZEL_ARRAY_COUNT(kWebTable), &gWebCount); }

void ZelWebUninitialize(void) { ZelInitTableUninitializeEx(kWebTable, ZEL_ARRAY_COUNT(kWebTable), &gWebCount); }

ZelInt ZelWebInitCount_(void) { return gWebCount; }

} // extern "C"
